// Small C++ equivalents of the platform classes the viewer's units are written against:
// the root object, the change-notification event, and byte streams over memory and files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TObject {
public:
  virtual ~TObject() = default;
};

// A handler receiving the object that changed.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Reads and writes move the position and return the byte count done.
class TStream : public TObject {
public:
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position, or -1 when the stream cannot move there.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  // Bytes between the position and the end (never negative).
  int64_t Remaining();
  // True only when all Count bytes were transferred.
  bool ReadBuffer(void* Buffer, int64_t Count) { return Count >= 0 && Read(Buffer, Count) == Count; }
  bool WriteBuffer(const void* Buffer, int64_t Count) { return Count >= 0 && Write(Buffer, Count) == Count; }
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data) : fData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(fData.size()); }
  void SetSize(int64_t NewSize);
  void Clear();
  uint8_t* Memory() { return fData.data(); }
  const std::vector<uint8_t>& Bytes() const { return fData; }

private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

enum class TFileMode { fmOpenRead, fmCreate };

// A stream over a file. Use Open: it returns nothing when the file cannot be opened or created.
class TFileStream : public TStream {
public:
  static std::unique_ptr<TFileStream> Open(const std::u16string& FileName, TFileMode Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
  explicit TFileStream(std::FILE* File) : fFile(File) {}
  std::FILE* fFile;
};

// Storage of an object's binary properties (a picture inside saved settings). An object names each
// property with DefineBinaryProperty; a writer then runs WriteData for those that have data, a
// reader runs ReadData on a stream holding exactly the bytes stored under that name.
class TFiler {
public:
  using TStreamProc = std::function<bool(TStream& Stream)>;
  virtual ~TFiler() = default;
  virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                                    bool HasData) = 0;
  // The object the stored one descends from: what equals it is not stored. Null when none.
  TObject* Ancestor = nullptr;
};

// Collects the properties with data: name -> bytes. A WriteData that fails leaves its name out.
class TBinaryPropertyWriter : public TFiler {
public:
  void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;
  std::map<std::string, std::vector<uint8_t>> Properties;
};

// Hands each stored property to its reader. Failed counts the readers that refused their bytes.
class TBinaryPropertyReader : public TFiler {
public:
  explicit TBinaryPropertyReader(std::map<std::string, std::vector<uint8_t>> Stored) : Properties(std::move(Stored)) {}
  void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;
  std::map<std::string, std::vector<uint8_t>> Properties;
  int Read = 0, Failed = 0;
};

// True when a file (not a folder) exists at FileName; symbolic links are followed.
bool FileExists(const std::u16string& FileName);
