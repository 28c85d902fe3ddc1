/*
 * Implements the byte streams and binary-property filers declared in the header. TStream builds
 * Size and Remaining only on Seek, so a subclass supplies Read, Write and Seek and gets the rest;
 * Size briefly moves the position to the end and back. TMemoryStream keeps its bytes in a vector
 * whose position may pass the end, and a write there grows it. TFileStream wraps a C FILE that
 * only Open creates. The writer and reader filers carry each property's bytes through a
 * TMemoryStream between an object's WriteData and ReadData.
 */
#include "Classes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

// Size is the offset a seek to the end reports; the stream then seeks back to where it was.
int64_t TStream::Size() {
  const int64_t here = Position();
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

// Clamped to 0 both for a failed position (-1) and for a position past the end: size 10 at
// position 14 gives 0, not -4.
int64_t TStream::Remaining() {
  const int64_t here = Position();
  const int64_t size = Size();
  return (here < 0 || size < here) ? 0 : size - here;
}

// Count is clamped to the bytes between the position and the end. Size 10, position 8, Count 5
// reads 2; a position past the end reads 0 and leaves the buffer untouched.
int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t n = std::clamp<int64_t>(Size() - fPosition, 0, std::max<int64_t>(Count, 0));
  if (n > 0) std::memcpy(Buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

// Writing past the end grows the vector to position+Count; bytes between the old end and a
// position beyond it become zero through resize.
int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (fPosition + Count > Size()) fData.resize(static_cast<size_t>(fPosition + Count));
  std::memcpy(fData.data() + fPosition, Buffer, static_cast<size_t>(Count));
  fPosition += Count;
  return Count;
}

// soEnd counts from Size(). Any non-negative target is accepted, even one past the end, which only
// a later Write fills. A negative target returns -1 and leaves the position unchanged.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? fPosition : Size();
  if (base + Offset < 0) return -1;
  fPosition = base + Offset;
  return fPosition;
}

// Negative sizes become 0, and shrinking pulls the position back to the new end.
void TMemoryStream::SetSize(int64_t NewSize) {
  fData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  fPosition = std::min(fPosition, Size());
}

void TMemoryStream::Clear() {
  fData.clear();
  fPosition = 0;
}

namespace {

std::filesystem::path PathOf(const std::u16string& FileName) { return std::filesystem::path(FileName); }

}  // namespace

// fmCreate creates or truncates the file with read and write access; any other mode opens it
// read-only. A failed open gives null, never a stream without a file.
std::unique_ptr<TFileStream> TFileStream::Open(const std::u16string& FileName, TFileMode Mode) {
  const std::filesystem::path path = PathOf(FileName);
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), Mode == TFileMode::fmCreate ? L"w+b" : L"rb");
#else
  std::FILE* f = std::fopen(path.c_str(), Mode == TFileMode::fmCreate ? "w+b" : "rb");
#endif
  if (!f) return nullptr;
  return std::unique_ptr<TFileStream>(new TFileStream(f));
}

// The stream owns the FILE, and Open never builds one with a null handle.
TFileStream::~TFileStream() { std::fclose(fFile); }

// fread can return fewer bytes at end of file or on error; ReadBuffer turns such a short count
// into false.
int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  return static_cast<int64_t>(std::fread(Buffer, 1, static_cast<size_t>(Count), fFile));
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  return static_cast<int64_t>(std::fwrite(Buffer, 1, static_cast<size_t>(Count), fFile));
}

// The 64-bit seek and tell calls carry offsets beyond the range of long; the result is the tell
// that follows a successful seek.
int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
#ifdef _WIN32
  if (_fseeki64(fFile, Offset, whence) != 0) return -1;
  return _ftelli64(fFile);
#else
  if (fseeko(fFile, Offset, whence) != 0) return -1;
  return ftello(fFile);
#endif
}

// With the error_code overload, a missing or unreadable path gives false instead of throwing.
bool FileExists(const std::u16string& FileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(PathOf(FileName), ec);
}

// ReadData is ignored here. A property is recorded only when WriteData reports success, and a
// later define with the same name replaces the earlier bytes.
void TBinaryPropertyWriter::DefineBinaryProperty(const std::string& Name, const TStreamProc&,
                                                 const TStreamProc& WriteData, bool HasData) {
  if (!HasData || !WriteData)
    return;
  TMemoryStream stream;
  if (WriteData(stream))
    Properties[Name] = stream.Bytes();
}

void TBinaryPropertyReader::DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                                 const TStreamProc&, bool) {
  // Unknown names and a missing ReadData are skipped and counted in neither Read nor Failed.
  const auto found = Properties.find(Name);
  if (found == Properties.end() || !ReadData)
    return;
  // The reader gets a stream at position 0 over a copy of the stored bytes, so whatever it does
  // leaves Properties unchanged.
  TMemoryStream stream(found->second);
  (ReadData(stream) ? Read : Failed)++;
}
