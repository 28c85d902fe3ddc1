/*
 * Keeps a "key=value" settings file on disk, with defaults for six known keys. The constructor
 * checks the path, creates missing folders and runs load, which repairs the file: a missing file
 * gets the defaults, a line with an empty value takes its key's default, and absent known keys are
 * appended, with a rewrite and fsync only when something changed. Each getter reads the file again
 * through find_value, and set runs load first, then rewrites every line in place and truncates
 * what is left over.
 */
#include "config_file.h"

#include "debug.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const cannot_open = "config.cfg file cannot be opened.";

// Splits a line at its first "="; false for a line without one.
bool split(const std::string& line, std::string& key, std::string& value)
{
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c"; spaces around the key
    // are kept as they are.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

// Creates the folder and any missing parents (mode 0755: the folder must stay searchable).
void make_folders(const std::string& folder)
{
    // Starting at index 1 skips the leading "/", so for "/root/server" the first mkdir is "/root"
    // (pos 5); the next find gives npos, whose substr is the whole folder, and the loop then
    // returns.
    for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
        const std::string part = folder.substr(0, pos);
        // A folder that already exists (EEXIST) is passed over; any other failure stops quietly
        // and leaves the deeper folders uncreated.
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return;
        if (pos == std::string::npos)
            return;
    }
}

void write_pairs(std::FILE* f, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    for (const auto& [key, value] : pairs)
        std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
}

// Makes sure a rewritten file has reached the storage device.
void synchronise(const std::string& path)
{
    // Opens the file again by path; "r+" needs the file to exist, and both callers have closed
    // their own handle first.
    if (std::FILE* f = std::fopen(path.c_str(), "r+")) {
        if (fsync(fileno(f)) != 0)
            debug_print(4, "File synchronization failed.\r\n");
        std::fclose(f);
    } else {
        debug_print(4, "File cannot be opened again\r\n");
    }
    // Printed whether or not the sync succeeded.
    debug_print(4, "config.cfg file has been modified.\r\n");
}

} // namespace

// The defaults list sets both the keys that load guarantees and the order in which missing ones
// are appended.
config_file::config_file(const std::string& path)
    : m_defaults{{"PtzLimitDegree", "90"}, {"LimitChkEnable", "true"}, {"PTZ_QC_ENABLE", "false"},
                 {"PtzMaxSpeedUp", "1.0"}, {"PAN_REVERSE", "false"}, {"TILT_REVERSE", "false"}}
{
    const size_t slash = path.rfind('/');
    // For example "config.cfg", "/config.cfg" and "/root/" all throw, while
    // "/root/server/config.cfg" gives the folder "/root/server".
    if (slash == std::string::npos || slash == 0 || slash == path.size() - 1)
        throw std::invalid_argument("path is incorrect.");
    m_folder = path.substr(0, slash);
    m_path = path;

    struct stat st;
    // Only a folder that stat cannot see is created; the message is printed even when make_folders
    // stopped early.
    if (stat(m_folder.c_str(), &st) != 0) {
        make_folders(m_folder);
        debug_print(4, "%s directory has been created.\r\n", m_folder.c_str());
    }
    load();
    // Set even when load could neither read nor write the file, so it shows only that construction
    // finished.
    loaded = 1;
}

const std::string* config_file::default_of(const std::string& key) const
{
    for (const auto& [k, v] : m_defaults)
        if (k == key)
            return &v;
    return nullptr;
}

// Makes sure the file exists and holds a value for every known key, rewriting it only when it
// had to be repaired.
void config_file::load()
{
    std::ifstream in(m_path);
    // A file that cannot be read is replaced by the defaults alone, without synchronise; if fopen
    // also fails, no file is left.
    if (!in) {
        if (std::FILE* f = std::fopen(m_path.c_str(), "w")) {
            write_pairs(f, m_defaults);
            std::fclose(f);
        }
        return;
    }
    // Lines without "=" are skipped here, so they are gone from a rewritten file.
    pairs kept;
    bool changed = false;
    std::string line, key, value;
    while (std::getline(in, line)) {
        if (!split(line, key, value))
            continue;
        // An empty value counts as a repair even for an unknown key, which is then dropped: a line
        // "Foo=" disappears on rewrite.
        if (!value.empty()) {
            kept.emplace_back(key, value);
        } else {
            changed = true;
            if (const std::string* d = default_of(key))
                kept.emplace_back(key, *d);
        }
    }
    in.close();
    // Known keys missing from the file are appended after the kept lines in default order;
    // duplicate keys already in the file stay as they are.
    for (const auto& [k, v] : m_defaults) {
        bool present = false;
        for (const auto& p : kept)
            present = present || p.first == k;
        if (!present) {
            kept.emplace_back(k, v);
            changed = true;
        }
    }
    // An unchanged file is not rewritten, so the load at the start of set costs only a read.
    if (!changed)
        return;
    if (std::FILE* f = std::fopen(m_path.c_str(), "w")) {
        write_pairs(f, kept);
        std::fclose(f);
    }
    synchronise(m_path);
}

// The text of the key's first line: its value, or its default when that line's value is empty.
bool config_file::find_value(const std::string& key, std::string& value) const
{
    std::ifstream in(m_path);
    if (!in) {
        debug_print(2, "%s", cannot_open);
        return false;
    }
    std::string line, k, v;
    while (std::getline(in, line)) {
        // Only the first line with the key counts; later duplicates are never read.
        if (!split(line, k, v) || k != key)
            continue;
        if (!v.empty()) {
            value = v;
            return true;
        }
        // An empty value on an unknown key gives false, so the caller's output is left untouched.
        const std::string* d = default_of(key);
        if (d)
            value = *d;
        return d != nullptr;
    }
    debug_print(2, "%s item could not be found.\r\n", key.c_str());
    return false;
}

void config_file::get_string(const std::string& key, std::string& out) const
{
    std::string text, word;
    // A value made only of spaces fails the word extraction and leaves out unchanged.
    if (find_value(key, text) && (std::istringstream(text) >> word))
        out = word;
}

// The value read as a number as a stream reads it: text that is not a number gives 0.
template <class T>
void config_file::get_number(const std::string& key, T& out) const
{
    std::string text;
    // A missing key returns before out is touched, so the caller's preset value survives; only a
    // value that is present but malformed overwrites it.
    if (!find_value(key, text))
        return;
    T v{};
    std::istringstream(text) >> v;
    out = v;
}

void config_file::get_uint(const std::string& key, uint32_t& out) const { get_number(key, out); }
void config_file::get_float(const std::string& key, float& out) const { get_number(key, out); }

void config_file::set(const std::string& key, const std::string& value)
{
    // load first makes sure the file exists and is complete, so the "r+" open below normally finds
    // it.
    load();
    std::FILE* f = std::fopen(m_path.c_str(), "r+");
    if (!f)
        throw std::runtime_error(cannot_open);
    pairs all;
    {
        // A separate read stream while f stays open for writing; lines without "=" are dropped
        // from the rewrite.
        std::ifstream in(m_path);
        std::string line, k, v;
        while (std::getline(in, line))
            if (split(line, k, v))
                all.emplace_back(k, v);
    }
    bool found = false;
    // Every line with the key is changed, not just the first, so a duplicate can never give
    // find_value an older value.
    for (auto& [k, v] : all) {
        if (k == key) {
            v = value;
            found = true;
        }
    }
    if (!found)
        all.emplace_back(key, value);
    // Writes over the old contents from the start; the new text may be shorter, so the file is cut
    // at the position ftell reports after the flush.
    std::rewind(f);
    write_pairs(f, all);
    std::fflush(f);
    if (ftruncate(fileno(f), std::ftell(f)) != 0)
        debug_print(1, "config.cfg file could not be truncated.\r\n");
    std::fclose(f);
    synchronise(m_path);
}
