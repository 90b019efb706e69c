// How long the main window's event loop stands still while drive work runs. The virtual drive
// answers each command after 2 ms on the real clock (about a USB round trip); a 1 ms timer on the GUI
// thread notes when the loop turns, and each operation prints its total time beside the longest
// stretch without a turn. Goal: no gap above 50 ms.
// Usage: gui_event_loop_gap [LATENCY_MS]
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "gui/window/QtPrompter.h"
#include "gui/window/WindowBed.h"

namespace {

using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

// The longest time between two turns of the event loop while it is armed.
class GapProbe final : public QObject {
 public:
  GapProbe() {
    timer_.setInterval(1);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }
  void Arm() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
  }
  qint64 LongestMs() const { return longest_ / 1'000'000; }
  double LongestMsExact() const { return static_cast<double>(longest_) / 1e6; }

 private:
  void Tick() {
    const qint64 now = clock_.nsecsElapsed();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// A key dialog without a window: the flows' own request, so only the main window's loop is measured.
class Headless final : public rle::KeyDialog {
 public:
  explicit Headless(std::unique_ptr<rle::KeyDialog> inner) : inner_(std::move(inner)) {}
  rle::ResultCode Prepare(const rle::KeyDialogContext& context) override { return inner_->Prepare(context); }
  rle::ModalResult ShowModal() override { return inner_->ShowModal(); }

 private:
  std::unique_ptr<rle::KeyDialog> inner_;
};

class OfficeAp final : public rle::ApChooser {
 public:
  std::optional<std::size_t> ChooseRow(const std::vector<rle::ApScanRow>& rows) override {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].ssid == "office-5g") return i;
    return std::nullopt;
  }
  std::optional<rle::SecretString> Password(const rle::ApScanRow&) override {
    return rle::SecretString("demo-office-pass");
  }
};

int failures = 0;

void Measure(GapProbe& probe, const char* name, const std::function<void()>& operation) {
  QElapsedTimer total;
  probe.Arm();
  total.start();
  operation();
  const double ms = static_cast<double>(total.nsecsElapsed()) / 1e6;
  const bool ok = probe.LongestMsExact() < 50.0;
  if (!ok) ++failures;
  std::printf("%-34s total %8.1f ms   longest event-loop gap %6.1f ms  %s\n", name, ms, probe.LongestMsExact(),
              ok ? "" : "(over 50 ms)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const unsigned latency = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2u;
  rle::gui::QtUiDispatcher dispatcher;
  rle::ScopedDefaultUiDispatcher installed(dispatcher);

  WindowBed bed;
  vdrive::DriveState state = WindowBed::Drive();
  for (int i = 0; i < 2000; ++i) state.log.push_back({static_cast<std::uint8_t>(i % 12), 1'756'684'800 + i * 60});
  auto drive = bed.Attach("demo", state);
  drive->SetLatencyMs(latency);

  OfficeAp chooser;
  rle::gui::QtPrompter prompter;  // unused by the requests' success paths
  std::unique_ptr<rle::KeyDialog> dialogs[2];
  rle::KeyOptionChoice choice;
  choice.comment = "bench";
  dialogs[0] = std::make_unique<rle::UserPasswordRequest>(rle::SecretString("password123"), choice);
  dialogs[1] = std::make_unique<rle::AccessPointRequest>(choice, chooser, prompter);

  std::printf("Virtual drive latency %u ms a command (real clock)\n", latency);
  GapProbe probe;
  rle::gui::TForm_RegisterLE* window = &bed.Open("EN", false);
  window->show();
  Measure(probe, "detection", [&] { window->Controller().DetectDrives(); });
  Measure(probe, "selection", [&] { window->Controller().SelectDrive(); });
  const QString log = QString::fromStdString((bed.Folder() / "bench.log").string());
  Measure(probe, "Save Log (2000 events)",
          [&] { window->Controller().SaveLogTo(std::filesystem::path(log.toStdU16String()), false); });

  // Registration dialogs come from the bed's factory; hand it the headless requests instead.
  auto* pages = bed.Find<QTabWidget>("RzPageControl1");
  pages->setCurrentIndex(rle::gui::kPageUser);
  bed.List("ListViewUser")->SelectRow(0);
  bed.UseDialogs([&](rle::KeyKind kind, QWidget*) -> std::unique_ptr<rle::KeyDialog> {
    return std::make_unique<Headless>(std::move(dialogs[kind == rle::KeyKind::AccessPoint ? 1 : 0]));
  });
  Measure(probe, "first-key registration and lock", [&] { bed.Register(); });
  pages->setCurrentIndex(rle::gui::kPageAP);
  bed.List("ListViewAP")->SelectRow(0);
  Measure(probe, "access point scan, login, register", [&] { bed.Register(); });
  Measure(probe, "All Delete", [&] { bed.Click("Button_AllDelete"); });
  for (const QString& said : bed.answer.said) std::printf("  said: %s\n", said.toUtf8().constData());
  return failures == 0 ? 0 : 1;
}
