// The log dialog over a full log (5,120 records) offscreen: decoding alone (the log file's lines)
// against decoding into the model and the dialog up to its first paint. Both clocks are printed: the
// GUI thread's own processor time (its work, what a busy machine does not inflate) and the wall clock.
// Goal: decode + model + first paint under 16 ms of work.
// Usage: gui_log_view_bench [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#if defined(__unix__)
#include <ctime>
#endif

#include "app/LanguageCatalogue.h"
#include "app/log/SecurityLogModel.h"
#include "gui/LogYear.h"
#include "gui/dialogs/TForm_LogView.h"
#include "protocol/log/SecurityLog.h"

namespace {

// Milliseconds of this thread's processor time (the wall clock where there is no such clock).
double ThreadMs() {
#if defined(__unix__)
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
#else
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
#endif
}

struct Stopwatch {
  QElapsedTimer wall;
  double cpu0 = 0;
  void Start() {
    wall.start();
    cpu0 = ThreadMs();
  }
  double CpuMs() const { return ThreadMs() - cpu0; }
  double WallMs() const { return static_cast<double>(wall.nsecsElapsed()) / 1e6; }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  rle::LoadLanguageCatalogue();
  rle::SetLanguage("EN");
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::vector<std::uint8_t> image = rle::guitest::YearOfLogImage(5120, 1'767'225'600);  // 2026-01-01

  enum { kDecode, kModel, kDialog, kTotal, kParts };
  std::vector<double> cpu[kParts], wall[kParts];
  for (int run = 0; run <= runs; ++run) {  // run 0 warms fonts, styles and caches
    Stopwatch watch;
    watch.Start();
    const std::vector<std::string> lines = rle::DecodeSecurityLog(image.data(), image.size());
    const double decodeCpu = watch.CpuMs(), decodeWall = watch.WallMs();
    watch.Start();
    rle::SecurityLogModel log = rle::SecurityLogModel::FromImage(image);
    const double modelCpu = watch.CpuMs(), modelWall = watch.WallMs();
    watch.Start();
    rle::gui::TForm_LogView view;
    view.resize(900, 640);
    view.ShowLog(std::move(log));
    view.show();
    const QPixmap first = view.grab();  // the whole dialog painted once
    const double dialogCpu = watch.CpuMs(), dialogWall = watch.WallMs();
    if (first.isNull() || lines.size() != 5120) return 1;
    if (run == 0) continue;
    cpu[kDecode].push_back(decodeCpu);
    wall[kDecode].push_back(decodeWall);
    cpu[kModel].push_back(modelCpu);
    wall[kModel].push_back(modelWall);
    cpu[kDialog].push_back(dialogCpu);
    wall[kDialog].push_back(dialogWall);
    cpu[kTotal].push_back(modelCpu + dialogCpu);
    wall[kTotal].push_back(modelWall + dialogWall);
  }
  std::printf("log view, 5120 records, median of %d runs        thread cpu     wall\n", runs);
  const char* names[kParts] = {"decode alone (the log file's lines)", "decode + model (SecurityLogModel)",
                               "dialog: rows, timeline, first paint", "decode + model + first paint"};
  for (int part = 0; part < kParts; ++part)
    std::printf("  %-40s %8.2f ms %8.2f ms%s\n", names[part], Median(cpu[part]), Median(wall[part]),
                part == kTotal ? "   goal < 16 ms" : "");
  return 0;
}
