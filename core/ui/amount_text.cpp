/*
 * Formats byte counts with two decimals in megabytes or gigabytes, both functions sharing one
 * threshold, so an amount changes unit at the same size in either.
 */
#include "ui/amount_text.h"

#include "util/text.h"

namespace launcher {

namespace {

constexpr double megabyte = 1048576.0;
constexpr double gigabyte = 1073741824.0;

// Gigabytes where the megabytes would read 1024.00 or more.
bool in_gigabytes(double bytes) { return bytes / megabyte >= 1023.995; }

}  // namespace

std::wstring amount_of_total_text(double done, double total) {
  // With 512 MiB done of 2 GiB, done prints as 0.50 beside 2.00 GB.
  const bool gb = in_gigabytes(total);
  const double unit = gb ? gigabyte : megabyte;
  std::wstring text = wformat(L"%6.2f", done / unit);
  text += tr(L" of ");
  text += wformat(L"%6.2f", total / unit);
  text += gb ? tr(L" GB @ ") : tr(L" MB @ ");
  return text;
}

std::wstring amount_text(double bytes) {
  const bool gb = in_gigabytes(bytes);
  std::wstring text = wformat(L"%6.2f", bytes / (gb ? gigabyte : megabyte));
  text += gb ? tr(L" GB @ ") : tr(L" MB @ ");
  return text;
}

}  // namespace launcher
