// The log dialog over a full log (5,120 records) offscreen: decoding alone (the log file's lines)
// against decoding into the model and the dialog up to its first paint. The dialog's part is the GUI
// thread's work (the drive is read and decoded as drive work); goal: the whole under 16 ms.
// Usage: gui_log_view_bench [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/LanguageCatalogue.h"
#include "app/log/SecurityLogModel.h"
#include "gui/LogYear.h"
#include "gui/dialogs/TForm_LogView.h"
#include "protocol/log/SecurityLog.h"

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  rle::LoadLanguageCatalogue();
  rle::SetLanguage("EN");
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::vector<std::uint8_t> image = rle::guitest::YearOfLogImage(5120, 1'767'225'600);  // 2026-01-01

  std::vector<double> decode, model, dialog, total;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms fonts, styles and caches
    QElapsedTimer clock;
    clock.start();
    const std::vector<std::string> lines = rle::DecodeSecurityLog(image.data(), image.size());
    const double decoded = Ms(clock);
    clock.restart();
    rle::SecurityLogModel log = rle::SecurityLogModel::FromImage(image);
    const double modelled = Ms(clock);
    clock.restart();
    {
      rle::gui::TForm_LogView view;
      view.resize(900, 640);
      view.ShowLog(std::move(log));
      view.show();
      const QPixmap first = view.grab();  // the whole dialog painted once
      if (first.isNull()) return 1;
      const double painted = Ms(clock);
      if (run == 0) continue;
      decode.push_back(decoded);
      model.push_back(modelled);
      dialog.push_back(painted);
      total.push_back(modelled + painted);
      if (lines.size() != 5120) return 1;
    }
  }
  std::printf("log view, 5120 records, median of %d runs:\n", runs);
  std::printf("  decode alone (the log file's lines)    %7.2f ms\n", Median(decode));
  std::printf("  decode + model (SecurityLogModel)      %7.2f ms\n", Median(model));
  std::printf("  dialog: rows, timeline, first paint    %7.2f ms   (GUI thread)\n", Median(dialog));
  std::printf("  decode + model + first paint           %7.2f ms   goal < 16 ms\n", Median(total));
  return 0;
}
