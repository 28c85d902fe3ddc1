// wine_wait.exe <program> [argument...]
// Runs a Windows program and ends with that program's own exit code.
//
// Under Wine, the exit status of the Unix process that runs a program is not always the program's:
// once a process's last thread has ended, the Wine server gives its Unix side a short while to go and
// then kills it, so on a loaded machine a program that had exited with 0 can be reported killed. This
// launcher is small and leaves quickly; it learns the program's code through the Windows API.
// The program runs in a job that ends with this launcher, so killing the launcher (a test time-out)
// also ends the program and whatever it started.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// A Unix path (what a shell script passes) as a Windows path, through Wine's own mapping; other paths
// are left to Windows, with '/' read as a separator.
std::wstring windows_path(const std::wstring& path) {
    if (path.empty() || path[0] != L'/')
        return path;
    using to_dos_fn = WCHAR* (*)(const char*);
    auto to_dos = reinterpret_cast<to_dos_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!to_dos)
        return path;
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string unix_path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, unix_path.data(), size, nullptr, nullptr);
    WCHAR* dos = to_dos(unix_path.c_str());
    if (!dos)
        return path;
    std::wstring result(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

// A job that ends every process in it when its last handle closes: ours, at our exit however it comes.
HANDLE create_kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The program writes to our own standard handles, which must be inheritable for that.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// The Unix side keeps only the low 8 bits of an exit code: a failure such as 256 must not read as 0.
int exit_status(DWORD code) {
    return code != 0 && (code & 0xFF) == 0 ? 1 : static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: wine_wait.exe <program> [argument...]\n", stderr);
        return 2;
    }
    const std::wstring program = windows_path(argv[1]);
    std::wstring command_line = wine_wait::build_command_line(program, std::vector<std::wstring>(argv + 2, argv + argc));

    HANDLE job = create_kill_on_close_job();
    if (!job)
        std::fprintf(stderr, "wine_wait: no job object (error %lu): the program may outlive this launcher\n",
                     GetLastError());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "wine_wait: cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return 127;
    }
    if (job && !AssignProcessToJobObject(job, process.hProcess))
        std::fprintf(stderr, "wine_wait: the program is not in the job (error %lu): it may outlive this launcher\n",
                     GetLastError());
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code))
        code = 1;
    CloseHandle(process.hProcess);
    // An unhandled exception ends a program silently under Wine (no debugger is set): say which.
    if (code >= 0xC0000000)
        std::fprintf(stderr, "wine_wait: %ls ended with exception 0x%08lX\n", program.c_str(), code);
    std::fflush(stderr);
    // Closing the job ends whatever the program left running.
    if (job)
        CloseHandle(job);
    return exit_status(code);
}
