// A text file's bytes as text: one rule for every list file and import, so
// that a character the user wrote is never turned into another.
//
//  1. UTF-8: valid UTF-8 without NUL bytes is the text as it lies, less one
//     leading byte-order mark (EF BB BF).
//  2. UTF-16: after the mark FF FE (little-endian) or FE FF (big-endian);
//     without a mark, when the file's size is even and its NUL bytes stand
//     at one parity more than twice as often as at the other and make up at
//     least one unit in eight (the zero high bytes of U+0001–U+00FF; CJK text
//     has a zero low byte now and then, so not all of them need to).
//  3. Otherwise Windows-1252: Latin-1 with the printable extras of 80–9F
//     (€ “ ” ‘ ’ – — … œ š ž Ÿ ...). Its five undefined bytes (81 8D 8F 90
//     9D) read as U+0081 and so on, and mean some other encoding. Such a
//     reading is a guess: the same bytes are Cyrillic in code page 1251,
//     Polish in 1250, Greek in 1253, German in Mac Roman, and no detector
//     tells them apart at the size of a list. It serves to use the file,
//     never to write it back.
//  4. Mixed: a file that is not UTF-8 but holds a UTF-8 sequence that is
//     evidence of UTF-8 (see below) takes each such sequence as UTF-8 and
//     every other byte as Windows-1252; neither reading keeps it all. A
//     UTF-8 mark before bytes that are not UTF-8 makes the file mixed too.
//  5. NUL bytes in a file that is not UTF-16 by 2: no text file; the rest is
//     read by 1, 3 and 4 with the NULs dropped.
//
// A multi-byte UTF-8 sequence is evidence of UTF-8 unless all three hold:
//  - its continuation bytes are all marks that follow a letter in running
//    Windows-1252 text: NBSP, soft hyphen, … ’ ” – — › »; its Windows-1252
//    reading is then an accented letter (or ×) and such marks ("ß" NBSP,
//    "à" NBSP "»");
//  - its character lies outside what is written one at a time beside ASCII:
//    Latin (U+0080–U+024F, U+1E00–U+1EFF), combining marks, Greek and
//    Cyrillic (U+0300–U+052F), punctuation and symbols (U+2000–U+2BFF);
//  - no other multi-byte sequence stands right before or after it (words of
//    Hebrew, Arabic or CJK come in runs; Latin-1 text never puts two
//    letter-and-mark pairs back to back).
// Where both readings are plausible UTF-8 wins. Only UTF-8 and UTF-16 are
// known for sure: every other reading is never whole.
#pragma once

#include <string>
#include <string_view>

namespace base {

enum class TextEncoding : unsigned char { utf8, utf16le, utf16be, windows1252, unsure };

// Why no reading keeps every character the file holds.
enum class TextFlaw : unsigned char {
  none,
  guessed,        // 8-bit text read as Windows-1252: the encoding is a guess
  mixed,          // UTF-8 beside bytes of another encoding; the encoding is unsure
  undefinedByte,  // a byte Windows-1252 leaves undefined: some other encoding
  brokenUtf16,    // an odd last byte (dropped) or a lone surrogate (U+FFFD)
  nul,            // NUL characters (dropped): most likely not a text file at all;
                  // the encoding is unsure unless the file read as UTF-16
};

struct TextReading {
  std::string_view text;  // a view of `bytes` (UTF-8, its mark dropped) or of `store`
  TextEncoding encoding = TextEncoding::utf8;
  // False when no reading keeps every character the file holds: `text` is
  // then the best reading there is, and the file must never be written over.
  bool whole = true;
  TextFlaw flaw = TextFlaw::none;  // none exactly when whole
};

// `store` receives the text when it is not a view of `bytes`. `text` is
// always valid UTF-8 without U+0000.
TextReading ReadText(std::string_view bytes, std::string& store);

}  // namespace base
