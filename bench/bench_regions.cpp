// The region tables: building them (paid once at start-up) and the page's
// look-ups, per call.
#include "regions/cities.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Runs the work `calls` times per round and returns the median per-call time in microseconds. With
// an odd round count such as 21, the middle element is the exact median.
template <typename F>
double median_us(int rounds, int calls, F &&work)
{
    std::vector<double> us;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        t.start();
        for (int i = 0; i < calls; ++i)
            work();
        us.push_back(t.nsecsElapsed() / 1e3 / calls);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

} // namespace

int main()
{
    // Storing each result in a volatile keeps the compiler from discarding the timed calls as
    // unused.
    volatile qsizetype sink = 0;
    const double build = median_us(21, 1, [&] { sink = build_region_tables().city_names.size(); });
    region_tables();
    const double list = median_us(21, 2000, [&] { sink = get_cities_of_province("ASC").size(); });
    const double lookup = median_us(21, 20000, [&] { sink = get_city_name_by_city_code("54511").size(); });
    std::printf("build all tables: %.0f us (%.2f ms); ASC list (160 options): %.2f us; one look-up: %.3f us\n",
                build, build / 1000, list, lookup);
    return 0;
}
