// Amounts of data as the status bar shows them: megabytes of 1048576 bytes, and from 1 GiB on
// (where the megabytes would read 1024.00) gigabytes of 1073741824 bytes, before a count of
// megabytes outgrows its six columns: a package of 20 GiB is "20.00 GB", not "20480.00 MB".
#pragma once

#include <string>

namespace launcher {

// "D of T MB @ " (each amount "%6.2f"); the total chooses the unit of both.
[[nodiscard]] std::wstring amount_of_total_text(double done, double total);
// "R MB @ " for an amount whose total is unknown; the amount chooses its unit.
[[nodiscard]] std::wstring amount_text(double bytes);

}  // namespace launcher
