/*
 * Converts between HLSL vertex-input declarations, the fixed stage and semantic tables, and a
 * little-endian binary stream holding stage bytecode plus input elements. ShaderCodeLines strips
 * line comments and splits the source. ParseShaderInputLayout then scans those lines for the
 * vs_input structure and maps each semantic word through kSemantics to an element.
 * ReadShaderStream and WriteShaderStream share one layout: header fields at fixed byte offsets,
 * bytecode in kPartNames order, then one 28-byte record per element, all encoded by the PutInt32
 * and GetUInt32 helpers.
 */
#include "DelDX11_ShaderBinary.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Indexed by TShaderParts, so this order must follow the enum; ShaderPartName does no range check.
constexpr const char* kPartNames[kShaderPartCount] = {"vs", "hs", "ds", "gs", "ps"};

// Formats: R32G32B32_FLOAT (6), R32G32_FLOAT (16), B8G8R8A8_UNORM (87). The element format comes
// from here alone, whatever the HLSL declares.
constexpr TShaderSemantic kSemantics[kShaderSemanticCount] = {
    {"POSITION", 6}, {"TEXCOORD", 16}, {"COLOR", 87}, {"NORMAL", 6}, {"TANGENT", 6}, {"BINORMAL", 6},
};

// The first eight header bytes, compared byte for byte with no terminating zero.
constexpr char kMagic[8] = {'D', 'e', 'l', 'D', 'X', 'S', 'h', 'd'};

std::string Lower(std::string_view Text) {
  std::string result(Text);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// Words of a line as a comma/space delimited text: separators are commas, spaces and control
// characters; double quotes group (a doubled quote inside stands for one).
std::vector<std::string> DelimitedWords(std::string_view Line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Every byte up to and including space counts as a separator, so tabs and other control
  // characters split words just as commas do.
  const auto isSeparator = [](unsigned char c) { return c == ',' || c <= ' '; };
  while (i < Line.size()) {
    while (i < Line.size() && isSeparator(Line[i]))
      ++i;
    if (i >= Line.size())
      break;
    std::string word;
    // An unclosed quote takes the rest of the line as the word; a quote inside an unquoted word is
    // kept as an ordinary character.
    if (Line[i] == '"') {
      ++i;
      while (i < Line.size()) {
        if (Line[i] == '"') {
          if (i + 1 < Line.size() && Line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += Line[i++];
      }
    } else {
      while (i < Line.size() && !isSeparator(Line[i]))
        word += Line[i++];
    }
    // A pair of quotes with nothing between yields an empty word, which ParseShaderInputLayout
    // skips once Reduce leaves it empty.
    words.push_back(std::move(word));
  }
  return words;
}

// Keeps spaces, digits and ASCII letters.
std::string Reduce(const std::string& Word) {
  std::string result;
  // The c < 128 test keeps locale-dependent letters out, and punctuation such as ':', ';' and '_'
  // is dropped: "TEXCOORD1;" becomes "TEXCOORD1".
  for (unsigned char c : Word)
    if (c == ' ' || std::isdigit(c) || (c < 128 && std::isalpha(c)))
      result += static_cast<char>(c);
  return result;
}

// The semantic index after the name: a plain decimal number, else 0.
std::uint32_t SemanticIndexOf(std::string_view Rest) {
  // More than nine digits is refused so that stoul's result always fits in 32 bits; "1" gives 1,
  // while "" or "A" gives 0.
  if (Rest.empty() || Rest.size() > 9 || !std::all_of(Rest.begin(), Rest.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  return static_cast<std::uint32_t>(std::stoul(std::string(Rest)));
}

void PutInt32(std::uint8_t* At, std::uint32_t Value) {
  // Little-endian: byte 0 holds the lowest eight bits, the order GetUInt32 reads back.
  for (int i = 0; i < 4; ++i)
    At[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

std::uint32_t GetUInt32(const std::uint8_t* At) {
  return At[0] | std::uint32_t(At[1]) << 8 | std::uint32_t(At[2]) << 16 | std::uint32_t(At[3]) << 24;
}

std::int32_t GetInt32(const std::uint8_t* At) { return static_cast<std::int32_t>(GetUInt32(At)); }

}  // namespace

const char* ShaderPartName(TShaderParts Part) { return kPartNames[Part]; }

// No range check: Code must be 0 .. kShaderSemanticCount - 1, which ReadShaderStream enforces for
// every record it accepts.
const TShaderSemantic& ShaderSemantic(int Code) { return kSemantics[Code]; }

int ShaderSemanticCode(std::string_view Name) {
  for (int code = 0; code < kShaderSemanticCount; ++code)
    if (Name == kSemantics[code].Name)
      return code;
  return -1;
}

std::vector<std::string> ShaderCodeLines(std::string_view Source) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < Source.size()) {
    // A CR LF pair is consumed as one break below, so it never yields an extra empty line; a lone
    // CR also ends a line.
    std::size_t end = Source.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
      end = Source.size();
    std::string_view line = Source.substr(start, end - start);
    // The cut ignores string literals, so a "//" inside quotes also ends the line.
    if (const std::size_t comment = line.find("//"); comment != std::string_view::npos)
      line = line.substr(0, comment);
    // Lines emptied by the cut are still kept, so the result has one entry per source line.
    lines.emplace_back(line);
    start = end;
    if (start < Source.size() && Source[start] == '\r')
      ++start;
    if (start < Source.size() && Source[start] == '\n')
      ++start;
  }
  return lines;
}

std::vector<TShaderInputElement> ParseShaderInputLayout(const std::vector<std::string>& CodeLines) {
  std::vector<TShaderInputElement> elements;
  std::size_t column = std::string::npos;
  for (const std::string& line : CodeLines) {
    if (column == std::string::npos) {
      // The column where vs_input starts on the opening line is reused to cut every later line, so
      // only text from that column onward is scanned.
      column = Lower(line).find("vs_input");
      if (column == std::string::npos)
        continue;
    }
    const std::string_view cut = column < line.size() ? std::string_view(line).substr(column) : std::string_view();
    for (const std::string& word : DelimitedWords(cut)) {
      const std::string reduced = Reduce(word);
      if (reduced.empty())
        continue;
      // A case-sensitive prefix test on the reduced word; the rest becomes the semantic index:
      // "TEXCOORD1" gives code 1 with index 1, "COLOR" gives index 0. The first matching table row
      // wins.
      for (int code = 0; code < kShaderSemanticCount; ++code) {
        const std::string_view name = kSemantics[code].Name;
        if (reduced.compare(0, name.size(), name) != 0)
          continue;
        // Only the first element starts at offset 0; each later one gets kAppendAlignedElement so
        // it follows the previous one. Slot, class and step rate stay 0.
        elements.push_back(TShaderInputElement{code, SemanticIndexOf(std::string_view(reduced).substr(name.size())),
                                               kSemantics[code].Format, 0,
                                               elements.empty() ? 0u : kAppendAlignedElement, 0, 0});
        break;
      }
    }
    // Tested after this line's words are taken, so semantics on the closing line still count.
    if (line.find('}') != std::string::npos)
      return elements;
  }
  return {};  // no structure, or it never closes
}

bool ReadShaderStream(TStream& Source, TShaderBinaryImage& Image) {
  // Cleared first, so after a false return the image holds only what was read before the failure.
  Image = {};
  if (Source.Remaining() <= static_cast<std::int64_t>(kShaderStreamHeaderSize))
    return false;
  std::uint8_t header[kShaderStreamHeaderSize];
  if (!Source.ReadBuffer(header, sizeof(header)))
    return false;
  // Byte 8 holds the version; any value up to kShaderStreamVersion is accepted.
  if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0 || GetInt32(header + 8) > kShaderStreamVersion)
    return false;
  std::int32_t sizes[kShaderPartCount];
  // Sizes sit at bytes 12 to 31 in stage order and the element count at byte 32; bytes 36 to 99
  // are not read.
  for (int part = 0; part < kShaderPartCount; ++part)
    sizes[part] = GetInt32(header + 12 + 4 * part);
  const std::int32_t count = GetInt32(header + 32);
  if (count < 0 || std::any_of(sizes, sizes + kShaderPartCount, [](std::int32_t s) { return s < 0; }))
    return false;
  for (int part = 0; part < kShaderPartCount; ++part) {
    if (sizes[part] == 0)
      continue;
    // Each size is checked against the bytes left before the vector is resized, so a damaged
    // header cannot force a large allocation.
    if (Source.Remaining() < sizes[part])
      return false;
    Image.Code[part].resize(static_cast<std::size_t>(sizes[part]));
    if (!Source.ReadBuffer(Image.Code[part].data(), sizes[part]))
      return false;
  }
  // Both factors are widened to 64 bits, so even a count near INT32_MAX cannot overflow the
  // product.
  if (Source.Remaining() < static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kShaderStreamElementSize))
    return false;
  Image.Elements.resize(static_cast<std::size_t>(count));
  for (TShaderInputElement& element : Image.Elements) {
    std::uint8_t record[kShaderStreamElementSize];
    if (!Source.ReadBuffer(record, sizeof(record)))
      return false;
    element.SemanticCode = GetInt32(record);
    if (element.SemanticCode < 0 || element.SemanticCode >= kShaderSemanticCount)
      return false;
    // Record layout: the semantic code at byte 0, then these six fields at bytes 4 to 24, in
    // declaration order.
    std::uint32_t* fields[] = {&element.SemanticIndex, &element.Format, &element.InputSlot, &element.AlignedByteOffset,
                               &element.InputSlotClass, &element.InstanceDataStepRate};
    for (int f = 0; f < 6; ++f)
      *fields[f] = GetUInt32(record + 4 + 4 * f);
  }
  return true;
}

bool WriteShaderStream(TStream& Sink, const TShaderBinaryImage& Image) {
  // Zero-initialised, so the unused tail of the header (bytes 36 to 99) is written as zeros.
  std::uint8_t header[kShaderStreamHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof(kMagic));
  PutInt32(header + 8, kShaderStreamVersion);
  for (int part = 0; part < kShaderPartCount; ++part)
    PutInt32(header + 12 + 4 * part, static_cast<std::uint32_t>(Image.Code[part].size()));
  PutInt32(header + 32, static_cast<std::uint32_t>(Image.Elements.size()));
  if (!Sink.WriteBuffer(header, sizeof(header)))
    return false;
  for (const auto& code : Image.Code)
    if (!code.empty() && !Sink.WriteBuffer(code.data(), static_cast<std::int64_t>(code.size())))
      return false;
  for (const TShaderInputElement& element : Image.Elements) {
    // Checked per record, after the header and bytecode have gone out, so a false return leaves a
    // partial stream in the sink.
    if (element.SemanticCode < 0 || element.SemanticCode >= kShaderSemanticCount)
      return false;
    std::uint8_t record[kShaderStreamElementSize];
    const std::uint32_t fields[] = {static_cast<std::uint32_t>(element.SemanticCode), element.SemanticIndex,
                                    element.Format, element.InputSlot, element.AlignedByteOffset,
                                    element.InputSlotClass, element.InstanceDataStepRate};
    // Seven four-byte fields fill the 28-byte record exactly, in the order the read loop expects.
    for (int f = 0; f < 7; ++f)
      PutInt32(record + 4 * f, fields[f]);
    if (!Sink.WriteBuffer(record, sizeof(record)))
      return false;
  }
  return true;
}
