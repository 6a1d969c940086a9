/*
 * Overwrites the held text before the string member releases its memory.
 */
#include "crypto/WipedText.h"

#include <openssl/crypto.h>

namespace tessaly {

WipedText::~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }

}  // namespace tessaly
