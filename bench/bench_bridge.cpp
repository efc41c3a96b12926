// Page-to-native round trip of a trivial `app` call, measured in the page
// of the real program. Run on an X server:
//   tests/e2e/with-desktop build/bench/bench_bridge [calls]
#include "program_harness.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    ProgramHarness program;
    QString why;
    if (!program.start(&why)) {
        std::fprintf(stderr, "cannot start the program: %s\n", qPrintable(why));
        return 1;
    }
    // A page-only baseline (a function call that stays in the page) is
    // measured in the same loop, for scale.
    const QJsonObject r = program.eval(QStringLiteral(R"JS((() => {
      const n = %1, bridge = [], local = [];
      const f = () => '';
      for (let i = 0; i < 200; i++) app.get_current_device_no();  // warm-up
      for (let i = 0; i < n; i++) {
        let t = performance.now(); app.get_current_device_no(); bridge.push(performance.now() - t);
        t = performance.now(); f(); local.push(performance.now() - t);
      }
      const q = (a, p) => { a.sort((x, y) => x - y); return a[Math.min(a.length - 1, Math.floor(a.length * p))]; };
      return { median: q(bridge, 0.5), p99: q(bridge, 0.99), max: q(bridge, 1), local: q(local, 0.5) };
    })())JS").arg(calls)).toObject();
    std::printf("app call round trip over %d calls: median %.3f ms, p99 %.3f ms, max %.3f ms"
                " (in-page call: %.4f ms)\n",
                calls, r.value("median").toDouble(), r.value("p99").toDouble(), r.value("max").toDouble(),
                r.value("local").toDouble());
    return 0;
}
