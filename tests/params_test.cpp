/*
 * Checks how the text of a parameter stream becomes six values, and what is reported about fields
 * that got none. Most tests go through fRead, which puts a string behind a FILE*, runs
 * fReadParameters over a starting set of Parameters and returns the resulting values with the
 * flags of the assigned fields. A section is a header line followed by six value lines that count
 * by position: input, window, confidence, snr, alpha, beta. Parameterized suites vary the header,
 * one value line or the number's spelling; single tests cover several sections, long lines, early
 * ends, refused windows and byte order marks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/failure.h"
#include "params/parameters.h"

namespace osdenoise {
namespace {

// What one read leaves behind: the values after it and, by field position, whether a value line
// was converted. Both are needed, since a field that keeps its starting value cannot otherwise be
// told from one that was read as that same value.
struct Reading {
  Parameters Values;
  AssignedFields Assigned{};
};

// Fields the text does not assign keep what `start` holds, so a test can choose starting values
// that show whether a field was touched.
Reading fRead(const std::string& text, Parameters start = {}) {
  Reading reading{start, {}};
  // The stream reads straight from the string's own bytes, so `text` has to outlive it. The cast
  // only satisfies the signature: mode "r" never writes to the buffer.
  std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // Not every C library opens a memory stream of zero bytes, so empty text is read from /dev/null,
  // which ends at once.
  if (text.empty()) stream = std::fopen("/dev/null", "r");
  reading.Assigned = fReadParameters(stream, reading.Values).Assigned;
  std::fclose(stream);
  return reading;
}

// The flags stand in the order of the value lines, index 0 for Input up to 5 for Beta; the empty
// braces of kNone leave all six false.
constexpr AssignedFields kAll = {true, true, true, true, true, true};
constexpr AssignedFields kNone = {};

// A complete section whose six values all convert. Tests put it first to give every field a known
// earlier value, or cut off its header, so changing a number here changes what they expect.
const std::string kSection =
    "[source]\ninput = speech.wav\nwindow = 20\nconfidence = 0.9\nsnr = 2\nalpha = 1.5\n"
    "beta = 0.1\n";

// The lines before and after the section also have three or more words, so they would convert if
// they were taken for value lines. Input staying "speech.wav" and Beta staying 0.1 shows that they
// are passed over.
TEST(ParameterReader, OneSectionSetsAllSixFields) {
  const Reading r = fRead("# notes before\nname = x y z\n" + kSection + "after = 1 2\n");
  EXPECT_EQ(r.Assigned, kAll);
  EXPECT_EQ(r.Values.Input, "speech.wav");
  EXPECT_EQ(r.Values.Window, 20);
  EXPECT_EQ(r.Values.Confidence, 0.9);
  EXPECT_EQ(r.Values.SNR, 2.0);
  EXPECT_EQ(r.Values.Alpha, 1.5);
  EXPECT_EQ(r.Values.Beta, 0.1);
}

struct HeaderCase {
  const char* Header;
  bool IsHeader;
};
// GoogleTest finds this overload through the namespace of the type and uses it to show the
// parameter. The quotes make a leading blank visible, as in " [source]".
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << '"' << c.Header << '"'; }

class HeaderRule : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRule, DecidesWhetherTheSixLinesAreRead) {
  // The section's own first line is cut off after its newline and the tested header takes its
  // place. When that header is not accepted, no other one follows, so all six flags must stay
  // false.
  const std::string text =
      std::string(GetParam().Header) + "\n" + kSection.substr(kSection.find('\n') + 1);
  EXPECT_EQ(fRead(text).Assigned, GetParam().IsHeader ? kAll : kNone) << GetParam().Header;
}

// The cases fit one rule: the line has '[' as its very first byte and "source" in lower case
// somewhere after it. The closing bracket is not needed, and "[input] source" counts too. No name
// generator is given, since test names cannot hold brackets or blanks; the cases are numbered.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderRule,
    ::testing::Values(HeaderCase{"[source]", true}, HeaderCase{"[sources]", true},
                      HeaderCase{"[resources]", true}, HeaderCase{"[input] source", true},
                      HeaderCase{"[source", true}, HeaderCase{"[Source]", false},
                      HeaderCase{" [source]", false}, HeaderCase{"source", false},
                      HeaderCase{"\xEF\xBB\xBF[source]", false}, HeaderCase{"[sour ce]", false}));

struct ValueCase {
  const char* Name;
  const char* Line;  // replaces one value line of a complete section
  int Index;         // which value line
  bool Assigned;
  Parameters Expected;  // the field of that line is checked
};
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.Name; }

class ValueLines : public ::testing::TestWithParam<ValueCase> {};

// Only one of the six lines is replaced, so the other five keep their positions and the tested
// line lands on the field with its index.
TEST_P(ValueLines, ConvertTheThirdWord) {
  const ValueCase& c = GetParam();
  const char* lines[6] = {"input = speech.wav", "window = 20", "confidence = 0.9", "snr = 2",
                          "alpha = 1.5",        "beta = 0.1"};
  lines[c.Index] = c.Line;
  std::string text = "[source]\n";
  for (const char* line : lines) text += std::string(line) + "\n";
  // The starting values differ from everything in the section and from the expected results, so a
  // field left alone shows -7 or "earlier.wav" and cannot pass for a converted one.
  Parameters start;
  start.Input = "earlier.wav";
  start.Window = -7;
  start.Confidence = start.SNR = start.Alpha = start.Beta = -7.0;
  const Reading r = fRead(text, start);
  EXPECT_EQ(r.Assigned[c.Index], c.Assigned);
  const Parameters& want = c.Assigned ? c.Expected : start;
  // The cast ties the position of a value line to the order of the ParameterField enumerators;
  // reordering either one would compare the wrong field.
  switch (static_cast<ParameterField>(c.Index)) {
    case ParameterField::Input:
      EXPECT_EQ(r.Values.Input, want.Input);
      break;
    case ParameterField::Window:
      EXPECT_EQ(r.Values.Window, want.Window);
      break;
    case ParameterField::Confidence:
      EXPECT_EQ(r.Values.Confidence, want.Confidence);
      break;
    case ParameterField::SNR:
      EXPECT_EQ(r.Values.SNR, want.SNR);
      break;
    case ParameterField::Alpha:
      EXPECT_EQ(r.Values.Alpha, want.Alpha);
      break;
    case ParameterField::Beta:
      EXPECT_EQ(r.Values.Beta, want.Beta);
      break;
  }
}

// One value serves all four double fields because only the field at the case's Index is compared;
// the rest are filler.
Parameters fWith(std::string input, int window, double value) {
  Parameters p;
  p.Input = std::move(input);
  p.Window = window;
  p.Confidence = p.SNR = p.Alpha = p.Beta = value;
  return p;
}

// Words are split at blanks and tabs, and the first two are not checked: "w : -15" sets Window to
// -15 and "a b c.wav" sets Input to "c.wav". A number ends at the first character that cannot
// continue it, so "20.5" gives the integer 20 and "0,95" gives 0.0, both counted as assigned. With
// fewer than three words nothing is assigned.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ValueLines,
    ::testing::Values(ValueCase{"WindowWithUnit", "window = 20ms", 1, true, fWith("", 20, 0)},
                      ValueCase{"WindowFraction", "window = 20.5", 1, true, fWith("", 20, 0)},
                      ValueCase{"WindowSigned", "w : -15", 1, true, fWith("", -15, 0)},
                      ValueCase{"WindowNotANumber", "window = ms20", 1, false, {}},
                      ValueCase{"WindowTwoWords", "window 20", 1, false, {}},
                      ValueCase{"CommaDecimal", "confidence = 0,95", 2, true, fWith("", 0, 0.0)},
                      ValueCase{"Exponent", "snr = 2e1x", 3, true, fWith("", 0, 20.0)},
                      ValueCase{"TabsAndBlanks", "\t alpha\t\t=   1.25  trailing words", 4, true,
                                fWith("", 0, 1.25)},
                      ValueCase{"CarriageReturn", "beta = 0.5\r", 5, true, fWith("", 0, 0.5)},
                      ValueCase{"DoubleNotANumber", "beta = x0.5", 5, false, {}},
                      ValueCase{"EmptyLine", "", 5, false, {}},
                      ValueCase{"PathCutAtBlank", "input = my speech.wav", 0, true, fWith("my", 0, 0)},
                      ValueCase{"PathTwoWords", "input speech.wav", 0, false, {}},
                      ValueCase{"AnyTwoWords", "a b c.wav", 0, true, fWith("c.wav", 0, 0)}),
    [](const auto& test) { return std::string(test.param.Name); });

// Fields are replaced one by one, not section by section: "bad" leaves Confidence at the first
// section's 0.9, and its flag stays true from that section.
TEST(ParameterReader, LaterSectionsWinWhereTheyConvert) {
  const std::string second =
      "[source]\ninput = other.wav\nwindow = 25\nconfidence = bad\nsnr = 3\nalpha = 2\n"
      "beta = 0.2\n";
  const Reading r = fRead(kSection + "between = the sections\n" + second);
  EXPECT_EQ(r.Assigned, kAll);
  EXPECT_EQ(r.Values.Input, "other.wav");
  EXPECT_EQ(r.Values.Window, 25);
  EXPECT_EQ(r.Values.Confidence, 0.9);  // the second section's value did not convert
  EXPECT_EQ(r.Values.SNR, 3.0);
}

// Words that begin like a number and may not be one, each in a second
// section after a complete first one: a field takes the word's value where
// the C library's formatted input converts it, and keeps the first
// section's value where that input fails.
struct PrefixCase {
  const char* Name;
  const char* Word;
};
void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.Name; }

class NumberPrefixes : public ::testing::TestWithParam<PrefixCase> {};

// Comparing bits tells -0.0 from 0.0, which == would call equal, and so checks the case "-0". NaN
// never equals itself under ==, and its sign or payload may differ, so two NaNs of any kind count
// as the same.
bool fSameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST_P(NumberPrefixes, ConvertAsTheCLibrarysFormattedInputDoes) {
  const std::string word = GetParam().Word;
  const std::string line = "v = " + word;
  // The same line five times after the input line puts the word on Window, Confidence, SNR, Alpha
  // and Beta, so one read tries it both as an integer and as a double.
  const Reading r = fRead(kSection + "[source]\ninput = other.wav\n" + line + "\n" + line + "\n" +
                          line + "\n" + line + "\n" + line + "\n");
  int window = 20;
  // The expected result comes from sscanf itself: the two %*s skip "v" and "=" without being
  // counted, so a return of 1 means the number converted. The word "0x1p3" gives 0 for %d, which
  // stops at the x, but 8 for %lf.
  const bool windowConverts = std::sscanf(line.c_str(), "%*s %*s %d", &window) == 1;
  double value = 0.0;
  const bool doubleConverts = std::sscanf(line.c_str(), "%*s %*s %lf", &value) == 1;
  EXPECT_EQ(r.Values.Window, windowConverts ? window : 20);
  // These are kSection's values for the four double fields, in the order of `read` below; they
  // must follow any change there.
  const double earlier[] = {0.9, 2.0, 1.5, 0.1};
  const double read[] = {r.Values.Confidence, r.Values.SNR, r.Values.Alpha, r.Values.Beta};
  for (int field = 0; field < 4; ++field) {
    const double want = doubleConverts ? value : earlier[field];
    EXPECT_TRUE(fSameDouble(read[field], want)) << read[field] << " for " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, NumberPrefixes,
    ::testing::Values(PrefixCase{"HexMark", "0x"}, PrefixCase{"NegativeHexMark", "-0x"},
                      PrefixCase{"HexMarkThenNoDigit", "0xg"}, PrefixCase{"HexPointOnly", "0x."},
                      PrefixCase{"HexWithoutMantissa", "0xp1"}, PrefixCase{"HexNumber", "0x1p3"},
                      PrefixCase{"HexFraction", "0X.8P-2"}, PrefixCase{"HexInteger", "0x1A"},
                      PrefixCase{"PartOfInfinity", "infin"}, PrefixCase{"Inf", "inf"},
                      PrefixCase{"InfinityUpperCase", "INFINITYx"}, PrefixCase{"NegativeInf", "-inf"},
                      PrefixCase{"Nan", "nan"}, PrefixCase{"NanWithPayload", "nan(12)"},
                      PrefixCase{"NanWithOpenPayload", "nan("}, PrefixCase{"PointOnly", "."},
                      PrefixCase{"SignAndPoint", "-."}, PrefixCase{"PlusOnly", "+"},
                      PrefixCase{"MinusOnly", "-"}, PrefixCase{"PointFive", ".5"},
                      PrefixCase{"FiveAndPoint", "5."}, PrefixCase{"BareExponent", "1e"},
                      PrefixCase{"SignedBareExponent", "1e+"}, PrefixCase{"Exponent", "1e5x"},
                      PrefixCase{"Underflow", "1e-400"}, PrefixCase{"Overflow", "1e400"},
                      PrefixCase{"LeadingZeros", "007"}, PrefixCase{"PlusSeven", "+7x"},
                      PrefixCase{"NegativeZero", "-0"}, PrefixCase{"ZeroThenHexMark", "00x1"}),
    [](const auto& test) { return std::string(test.param.Name); });

// The expected values are written out here instead of being taken from sscanf, which pins the
// outcome for these words on its own. The same "0x" sets Window to 0 but leaves Alpha at 1.5.
TEST(ParameterReader, WordsThatOnlyBeginLikeANumberKeepTheEarlierValues) {
  const Reading r = fRead(kSection +
                          "[source]\ninput = b.wav\nwindow = 0x\nconfidence = .\n"
                          "snr = -0x\nalpha = 0x\nbeta = infin\n");
  EXPECT_EQ(r.Values.Window, 0);  // a decimal integer: the 0 before the x
  EXPECT_EQ(r.Values.Confidence, 0.9);
  EXPECT_EQ(r.Values.SNR, 2.0);
  EXPECT_EQ(r.Values.Alpha, 1.5);
  EXPECT_EQ(r.Values.Beta, 0.1);
}

// Each later line moves down one field: "c = 0.9" becomes SNR, "s = 2" Alpha and "a = 1.5" Beta.
// "b = 0.1" comes after the sixth value line and is ignored.
TEST(ParameterReader, HeaderAmongValueLinesIsConsumedAsAValueLine) {
  // The second header is the Window line of the first section; it opens no section.
  const Reading r = fRead(
      "[source]\ninput = a.wav\n[source]\nwindow = 20\nc = 0.9\ns = 2\n"
      "a = 1.5\nb = 0.1\n");
  EXPECT_FALSE(r.Assigned[1]);
  EXPECT_EQ(r.Values.Input, "a.wav");
  EXPECT_EQ(r.Values.Confidence, 20.0);  // "window = 20" is the third value line
  EXPECT_EQ(r.Values.Beta, 1.5);
}

// "window = 30 " has 12 bytes, so 243 fillers bring the first piece to exactly 255. Were the long
// line read whole, "s = 2" would become Confidence and "tail = 9 9" would become Beta with 9,
// which the checks for 0.75 and 0.0 rule out.
TEST(ParameterReader, LongLineIsReadAsTwoLines) {
  // 255 bytes reach the Window line; the remaining bytes are the Confidence line.
  const std::string first = "window = 30 " + std::string(255 - 12, 'x');
  const std::string rest = "c = 0.75 y\n";
  const Reading r = fRead("[source]\ninput = a.wav\n" + first + rest +
                          "s = 2\na = 1\nb = 0\n"
                          "tail = 9 9\n");
  EXPECT_EQ(r.Values.Window, 30);
  EXPECT_EQ(r.Values.Confidence, 0.75);
  EXPECT_EQ(r.Values.SNR, 2.0);
  EXPECT_EQ(r.Values.Beta, 0.0);
  EXPECT_EQ(r.Assigned, kAll);
}

TEST(ParameterReader, LastLineWithoutNewlineConverts) {
  std::string text = kSection;
  text.pop_back();
  EXPECT_EQ(fRead(text).Values.Beta, 0.1);
}

// The third word of "[source] x 5" is a valid value for every field, so working on the header line
// again after a failed read would show up as assigned flags.
TEST(ParameterReader, StreamEndingAmongValueLinesLeavesTheRestUnassigned) {
  const Reading r = fRead("[source]\ninput = a.wav\nwindow = 20\n");
  EXPECT_EQ(r.Assigned, (AssignedFields{true, true, false, false, false, false}));
  // Right after the header: nothing is converted from the header line again.
  EXPECT_EQ(fRead("[source] x 5\n").Assigned, kNone);
}

// The refusal keeps the word as the file gave it, and param's text names it.
TEST(ParameterReader, WindowBeyondThirtyTwoBitsIsRefused) {
  // The first two are one past either end of the 32-bit range, and the last does not fit 64 bits
  // either, so the refusal must not depend on a wider integer holding the value. Both ends
  // themselves are accepted below.
  for (const char* value : {"2147483648", "-2147483649", "99999999999999999999999"}) {
    try {
      fRead("[source]\ni = a.wav\nw = " + std::string(value) + "\n");
      ADD_FAILURE() << value << ": no failure";
    } catch (const WindowBeyond32Bits& refused) {
      EXPECT_EQ(refused.fWord(), value);
      EXPECT_EQ(fParamRefusalText(refused),
                "param: the window value " + std::string(value) +
                    " does not fit a 32-bit integer; give the analysis window in milliseconds, "
                    "such as 'window = 20'");
    }
  }
  EXPECT_EQ(fRead("[source]\ni = a.wav\nw = 2147483647\n").Values.Window, 2147483647);
  EXPECT_EQ(fRead("[source]\ni = a.wav\nw = -2147483648\n").Values.Window, INT32_MIN);
}

TEST(ParameterReader, EmptyStreamAssignsNothing) { EXPECT_EQ(fRead("").Assigned, kNone); }

// The mark is noted only at the very start of the stream and only when the rest of that line would
// be a header. A mark before a comment hides no header, one on the second line does not count, and
// two of its three bytes are no mark.
TEST(ParameterReader, NotesAByteOrderMarkOnlyWhereItHidesAHeader) {
  const struct {
    const char* Text;
    bool Noted;
  } table[] = {{"\xEF\xBB\xBF[source]\n", true},
               {"\xEF\xBB\xBF[resources] x\n", true},
               {"\xEF\xBB\xBF# my settings\n[source]\n", false},
               {"[source]\n", false},
               {"# notes\n\xEF\xBB\xBF[source]\n", false},
               {"\xEF\xBB", false}};
  for (const auto& row : table) {
    std::string text = row.Text;
    std::FILE* stream = fmemopen(text.data(), text.size(), "r");
    Parameters parameters;
    EXPECT_EQ(fReadParameters(stream, parameters).HeaderBehindByteOrderMark, row.Noted) << row.Text;
    std::fclose(stream);
  }
}

TEST(RequiredFields, MessageNamesEveryMissingField) {
  EXPECT_NO_THROW(fRequireAllFields({kAll}));
  try {
    // False at positions 1 and 4 stands for Window and Alpha. The semicolon in the expected text
    // shows that the list ends there and names no field that was assigned.
    fRequireAllFields({AssignedFields{true, false, true, true, false, true}});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    const std::string text = failure.what();
    EXPECT_NE(text.find("no value for Window, Alpha;"), std::string::npos) << text;
    EXPECT_NE(text.find("[source]\ninput = speech.wav"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace osdenoise
