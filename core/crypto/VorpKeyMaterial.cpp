#include "crypto/VorpKeyMaterial.h"

#include <openssl/crypto.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/ProcessDumps.h"
#include "crypto/CryptoPrimitives.h"
#include "records/VorpError.h"

namespace tessaly::VorpKeyMaterial {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The 5-bit value of an alphabet character, or -1.
int alphabetValue(char32_t c) {
  if (c >= 'A' && c <= 'Z') return int(c - 'A');
  if (c >= '2' && c <= '7') return int(c - '2') + 26;
  return -1;
}

// Overwrites a text that holds key material before its memory is given back.
void wipe(icu::UnicodeString& text) {
  const int32_t capacity = text.getCapacity();
  char16_t* buffer = text.getBuffer(capacity);
  if (buffer != nullptr) {
    OPENSSL_cleanse(buffer, size_t(capacity) * sizeof(char16_t));
    text.releaseBuffer(0);
  }
}

// Wipes the decoded bytes on every way out of the parse.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.capacity()); }
};

struct WipedText {
  icu::UnicodeString text;
  ~WipedText() { wipe(text); }
};

}  // namespace

SymmetricKey generate() {
  ProcessDumps::forbid();
  std::array<uint8_t, SymmetricKey::byteCount> bytes;
  CryptoPrimitives::randomBytes(bytes);
  SymmetricKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::string recoveryString(const SymmetricKey& key) {
  const auto bytes = key.bytes();
  std::string out;
  out.reserve(64);  // 52 characters and 12 hyphens; no reallocation leaves copies behind
  uint32_t buffer = 0;
  int pending = 0;
  size_t written = 0;
  const auto emit = [&](uint32_t value) {
    if (written > 0 && written % 4 == 0) out.push_back('-');
    out.push_back(alphabet[value & 31]);
    ++written;
  };
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    pending += 8;
    while (pending >= 5) {
      pending -= 5;
      emit(buffer >> pending);
    }
  }
  if (pending > 0) emit(buffer << (5 - pending));
  return out;
}

SymmetricKey key(std::string_view recoveryString) {
  ProcessDumps::forbid();
  WipedText upper;
  upper.text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(recoveryString.data(), static_cast<int32_t>(recoveryString.size())));
  upper.text.toUpper(icu::Locale::getRoot());

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  characters->setText(upper.text);

  WipedBytes decoded;
  // Room for the longest possible result up front: a reallocation would free
  // a copy of the bytes without wiping it.
  decoded.bytes.reserve(size_t(upper.text.length()) * 5 / 8 + 1);
  uint32_t buffer = 0;
  int pending = 0;
  // One user-perceived character at a time, so a letter with a combining
  // accent counts as a letter outside the alphabet, not as a plain letter.
  for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
       start = end, end = characters->next()) {
    const UChar32 first = upper.text.char32At(start);
    const bool isLetter = u_hasBinaryProperty(first, UCHAR_ALPHABETIC);
    const bool isNumber = u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    if (!isLetter && !isNumber) continue;
    const int value = end - start == 1 ? alphabetValue(char32_t(first)) : -1;
    if (value < 0)
      throw VorpError::verificationFailed("that does not look like a recovery key (unexpected characters)");
    buffer = (buffer << 5) | uint32_t(value);
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      decoded.bytes.push_back(uint8_t(buffer >> pending));
    }
  }
  if (decoded.bytes.size() != SymmetricKey::byteCount)
    throw VorpError::verificationFailed("recovery key is " + std::to_string(decoded.bytes.size()) +
                                        " bytes, expected 32 — it may be incomplete");
  return SymmetricKey(std::span<const uint8_t, SymmetricKey::byteCount>(decoded.bytes.data(), SymmetricKey::byteCount));
}

}  // namespace tessaly::VorpKeyMaterial
