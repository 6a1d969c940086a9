#include "common/ByteCountFormat.h"
#include "common/CountedWords.h"

#include <array>

namespace tessaly::ByteCountFormat {
namespace {

struct Unit {
  const char* name;
  int decimals;
};

// Index k names 1000^k bytes.
constexpr std::array<Unit, 7> units{{{"bytes", 0}, {"kB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

unsigned __int128 power(unsigned __int128 base, int exponent) {
  unsigned __int128 r = 1;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

}  // namespace

std::string file(int64_t bytes) {
  // Work on the magnitude in unsigned arithmetic so INT64_MIN has one too.
  const bool negative = bytes < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  const std::string sign = negative ? "-" : "";

  if (magnitude < 1000) {
    return sign + CountedWords::of(magnitude, " byte", " bytes");
  }

  size_t k = 1;
  while (k + 1 < units.size() && magnitude >= static_cast<uint64_t>(power(1000, static_cast<int>(k + 1)))) ++k;

  // The value in units of 10^-decimals of the chosen unit, rounded half up.
  // 128 bits: a count near 2^63 times 100 does not fit in 64.
  auto scaled = [&](size_t unit) {
    const unsigned __int128 divisor = power(1000, static_cast<int>(unit));
    const unsigned __int128 numerator = static_cast<unsigned __int128>(magnitude) * power(10, units[unit].decimals);
    return (numerator * 2 + divisor) / (divisor * 2);
  };
  unsigned __int128 value = scaled(k);
  if (k + 1 < units.size() && value >= 1000 * power(10, units[k].decimals)) {
    ++k;
    value = scaled(k);
  }

  const int decimals = units[k].decimals;
  const unsigned __int128 scale = power(10, decimals);
  std::string text = std::to_string(static_cast<uint64_t>(value / scale));
  std::string fraction;
  unsigned __int128 rest = value % scale;
  for (int i = decimals - 1; i >= 0; --i) {
    const unsigned __int128 digitScale = power(10, i);
    fraction.push_back(static_cast<char>('0' + static_cast<int>(rest / digitScale)));
    rest %= digitScale;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return sign + text + " " + units[k].name;
}

}  // namespace tessaly::ByteCountFormat
