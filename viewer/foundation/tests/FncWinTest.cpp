// The Win32 routines of Fnc, run under Wine.
#ifdef _WIN32
#include "Fnc.h"
#include "Graphics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// On Windows wchar_t is 16 bits, so UTF-16 units carry over one for one in both directions.
std::wstring W(const std::u16string& S) { return std::wstring(S.begin(), S.end()); }
std::u16string U(const std::wstring& S) { return std::u16string(S.begin(), S.end()); }

bool FileExistsW(const std::u16string& Name) {
  const DWORD attributes = GetFileAttributesW(W(Name).c_str());
  // True only for something that exists and is not a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadAll(const std::u16string& Name) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(W(Name).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::u16string& Name, const std::string& Text) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next call.
  std::ofstream(W(Name).c_str(), std::ios::binary) << Text;
}

// A fresh folder under the temporary folder, removed with what it holds.
class TTempFolder {
public:
  TTempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps parallel runs apart. The trailing backslash lets callers append names
    // directly. Neither call's result is checked; a failure shows up in the tests that use the
    // folder.
    fPath = U(temp) + u"vorfnc" + U(std::to_wstring(GetCurrentProcessId())) + u"\\";
    CreateDirectoryW(W(fPath).c_str(), nullptr);
  }
  ~TTempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    std::filesystem::remove_all(std::filesystem::path(W(fPath)), ignored);
  }
  const std::u16string& Path() const { return fPath; }

private:
  std::u16string fPath;
};

TEST(Folders, ProgramAndDocumentsFolders) {
  // The program folder ends in a backslash and holds the running test executable.
  const std::u16string app = GetAppPath();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), u'\\');
  EXPECT_TRUE(FileExistsW(app + u"viewer_foundation_tests.exe"));

  const std::u16string documents = GetDocumentsFolder();
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(documents.back(), u'\\');
  const DWORD attributes = GetFileAttributesW(W(documents).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

TEST(Folders, ForceFolderCreatesOneMissingLevel) {
  TTempFolder temp;
  const std::u16string dir = temp.Path() + u"Vorlane\\";
  // ForceFolder creates only the last level: it gives false when the folder already exists or its
  // parent is missing.
  EXPECT_TRUE(ForceFolder(dir));
  EXPECT_FALSE(ForceFolder(dir));  // exists now
  EXPECT_FALSE(ForceFolder(temp.Path() + u"missing\\child"));
}

TEST(Files, BackupIsMadeAndReplaced) {
  TTempFolder temp;
  const std::u16string file = temp.Path() + u"cfg.txt";
  // With no file, the result is an empty string.
  EXPECT_EQ(MakeBackupFile(file), u"");  // nothing to back up

  WriteAll(file, "first");
  // The file is moved, not copied, to a name with "~" before its extension. A later backup
  // replaces the earlier one, and a name without an extension gets "noext.~".
  const std::u16string backup = MakeBackupFile(file);
  EXPECT_EQ(backup, temp.Path() + u"cfg.~txt");
  EXPECT_FALSE(FileExistsW(file));
  EXPECT_EQ(ReadAll(backup), "first");

  WriteAll(file, "second");
  EXPECT_EQ(MakeBackupFile(file), backup);
  EXPECT_EQ(ReadAll(backup), "second");

  const std::u16string bare = temp.Path() + u"noext";
  WriteAll(bare, "x");
  EXPECT_EQ(MakeBackupFile(bare), temp.Path() + u"noext.~");
}

TEST(Resources, FoundOnlyByTheirNameAndType) {
  // "#10" names the resource type by number. A resource is found only when both name and type
  // match.
  EXPECT_TRUE(ResourceExists(u"VORTESTRES", u"#10"));
  EXPECT_FALSE(ResourceExists(u"VORTESTRES", u"#2"));
  EXPECT_FALSE(ResourceExists(u"NOSUCHRES", u"#10"));
}

TEST(Windows, ScrollToBottomShowsTheLastLine) {
  // A hidden popup 80 pixels high holds 100 lines, so after scrolling the first visible line must
  // be well past 50.
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | WS_VSCROLL | ES_MULTILINE, 0, 0, 200, 80, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  std::wstring text;
  for (int i = 0; i < 100; ++i)
    text += L"line " + std::to_wstring(i) + L"\r\n";
  SetWindowTextW(edit, text.c_str());
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  ScrollToBottom(edit);
  EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 50);
  DestroyWindow(edit);
}

TEST(Thumbnails, OnlyExistingFilesGetOne) {
  TTempFolder temp;
  std::unique_ptr<TBitmap> bitmap;
  bool isIcon = true;
  // A missing file and a folder both give false, leaving the bitmap null and isIcon as it was.
  EXPECT_FALSE(GetFileThumbnail(temp.Path() + u"missing.txt", bitmap, true, 10, &isIcon, 0));
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_TRUE(isIcon);  // untouched
  EXPECT_FALSE(GetFileThumbnail(temp.Path(), bitmap, true, 10, &isIcon, 0));

  // What the shell gives for a text file is its own affair; whatever it is arrives as 32 bits.
  const std::u16string file = temp.Path() + u"notes.txt";
  WriteAll(file, "hello");
  // The shell's answer varies, so format and icon width are checked only when a thumbnail comes
  // back.
  if (GetFileThumbnail(file, bitmap, true, 50, &isIcon, 0x00FF00FF)) {
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf32bit);
    if (isIcon) {
      EXPECT_EQ(bitmap->Width() % 8, 0);
      EXPECT_LE(bitmap->Width(), 256);
    }
  }
}

// --- Registry, under a key of this test run's own

class Registry : public testing::Test {
protected:
  // The key lies under HKEY_CURRENT_USER\SOFTWARE; the functions take the part after SOFTWARE.
  // TearDown removes the whole tree after each test, so no test sees another's values.
  const std::u16string fKey = u"VorlaneTest" + U(std::to_wstring(GetCurrentProcessId()));
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\" + W(fKey)).c_str()); }
};

TEST_F(Registry, MissingKeyLeavesTheValueUntouched) {
  std::u16string value = u"unchanged";
  EXPECT_FALSE(ReadRegString(fKey, u"MonNumS", value));
  EXPECT_EQ(value, u"unchanged");
}

TEST_F(Registry, WrittenStringsReadBackAndMissingValuesAreEmpty) {
  ASSERT_TRUE(WriteRegString(fKey, u"MonNumS", u"2"));
  std::u16string value;
  EXPECT_TRUE(ReadRegString(fKey, u"MonNumS", value));
  EXPECT_EQ(value, u"2");
  ASSERT_TRUE(WriteRegString(fKey, u"Name", u"Caf\u00e9 \u6771\u4eac"));
  EXPECT_TRUE(ReadRegString(fKey, u"Name", value));
  EXPECT_EQ(value, u"Caf\u00e9 \u6771\u4eac");

  value = u"stale";
  // An existing key with a missing value gives true and an empty string, unlike a missing key.
  EXPECT_TRUE(ReadRegString(fKey, u"NoSuchValue", value));
  EXPECT_EQ(value, u"");
}

TEST_F(Registry, ValuesThatAreNoStringsAreRefused) {
  ASSERT_TRUE(WriteRegString(fKey, u"x", u""));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (L"SOFTWARE\\" + W(fKey)).c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  const wchar_t unterminated[3] = {L'a', L'b', L'c'};
  RegSetValueExW(key, L"Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated);
  RegCloseKey(key);

  std::u16string value = u"kept";
  // A REG_DWORD value is refused and leaves the string unchanged; REG_SZ data without a terminator
  // still reads as three characters.
  EXPECT_FALSE(ReadRegString(fKey, u"Number", value));
  EXPECT_EQ(value, u"kept");
  EXPECT_TRUE(ReadRegString(fKey, u"Raw", value));  // stored without its terminating zero
  EXPECT_EQ(value, u"abc");
}

// --- Single instance: a second process of this program looks for the mutex

const char* const ChildVariable = "VOR_INSTANCE_CHILD";

// Runs this test program again, only the child case below, asking it whether the mutex exists.
DWORD RunChild(const std::u16string& MutexName, bool ExpectExisting) {
  // The child reads "exists:" or "free:" plus the mutex name. The gtest flags make it run only the
  // disabled child test. Exit code 0 means its expectation held, 1000 that it could not start, and
  // 1001 that it did not end within 60 seconds.
  const std::wstring value = std::wstring(ExpectExisting ? L"exists:" : L"free:") + W(MutexName);
  SetEnvironmentVariableW(L"VOR_INSTANCE_CHILD", value.c_str());
  std::wstring command = L"\"" + W(GetAppPath()) + L"viewer_foundation_tests.exe\" "
                         L"--gtest_filter=SingleInstanceChild.* --gtest_also_run_disabled_tests --gtest_brief=1";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process);
  // The child received its environment when it was created, so the variable can be cleared at
  // once.
  SetEnvironmentVariableW(L"VOR_INSTANCE_CHILD", nullptr);
  if (!started)
    return 1000;
  DWORD exitCode = 1001;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}

TEST(SingleInstance, SecondCallAndSecondProcessSeeTheMutexUntilReleased) {
  const std::u16string name = u"VorlaneTestInstance" + U(std::to_wstring(GetCurrentProcessId()));
  // The first check creates the mutex and gives false; a second gives true. Release succeeds once
  // only. The child must see the mutex while it is held and not after.
  EXPECT_FALSE(ReleaseSingleInstance());
  EXPECT_FALSE(CheckSingleInstance(name));
  EXPECT_TRUE(CheckSingleInstance(name));
  EXPECT_EQ(RunChild(name, true), 0u);
  EXPECT_TRUE(ReleaseSingleInstance());
  EXPECT_FALSE(ReleaseSingleInstance());
  EXPECT_EQ(RunChild(name, false), 0u);
}

// Disabled: run only in the child process the SingleInstance test starts.
TEST(SingleInstanceChild, DISABLED_ReportsWhatItFinds) {
  const char* request = std::getenv(ChildVariable);
  // Without the variable, the test skips, so running disabled tests directly does nothing.
  if (!request)
    GTEST_SKIP() << "run by SingleInstance tests only";
  const std::string text = request;
  // rfind at position 0 tests for the prefix; the name is everything after the first colon.
  const bool expectExisting = text.rfind("exists:", 0) == 0;
  const std::string name = text.substr(text.find(':') + 1);
  EXPECT_EQ(CheckSingleInstance(std::u16string(name.begin(), name.end())), expectExisting);
}

}  // namespace
#endif
