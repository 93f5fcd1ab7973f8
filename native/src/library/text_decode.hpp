// Byte-to-text decoders of the WHATWG Encoding Standard, written out here because the system ones
// disagree with the standard on real inputs (glibc's iconv and ICU map 0x80, A3A0 and the
// GB18030-2022 code points differently, and resynchronise differently after an error).
//
// Every decoder returns UTF-8 text, replaces each malformed sequence by U+FFFD exactly as the
// standard's error mode "replacement" does, and never fails.
#pragma once

#include <string>
#include <string_view>

namespace moravel {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 with replacement (the JSON layer's utf8_lossy). Does not strip a byte-order mark.
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 little- or big-endian; lone surrogates and a dangling odd byte become U+FFFD.
// Does not strip a byte-order mark.
std::string decode_utf16(std::string_view bytes, bool big_endian);

// gb18030, which the standard also uses as its GBK decoder (one-, two- and four-byte sequences).
std::string decode_gb18030(std::string_view bytes);

// Text of a lyrics file: valid UTF-8 as it is (a leading U+FEFF removed); otherwise the byte-order
// mark chooses UTF-8 (EF BB BF), UTF-16LE (FF FE) or UTF-16BE (FE FF) and is skipped, and anything
// else is read as GBK.
std::string decode_lyrics_bytes(std::string_view bytes);

}  // namespace moravel
