#pragma once
// The head's persistent settings: a text file of "key=value" lines. Constructing an object makes
// sure the folder and the file exist and that the file holds every known key; every get reads the
// file again (nothing is cached).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class config_file {
public:
    // Throws std::invalid_argument("path is incorrect.") unless the path has a "/" that is neither
    // its first nor its last character. Every other problem is reported on the debug stream.
    explicit config_file(const std::string& path);

    // `out` is left unchanged when the key has no value in the file.
    void get_string(const std::string& key, std::string& out) const;  // the value's first word
    void get_uint(const std::string& key, uint32_t& out) const;
    void get_float(const std::string& key, float& out) const;

    // Stores a value (every line of the key). Throws std::runtime_error("config.cfg file cannot be
    // opened.") when the file cannot be opened for reading and writing.
    void set(const std::string& key, const std::string& value);

    int loaded = 0;  // 1 once the constructor has finished

private:
    using pairs = std::vector<std::pair<std::string, std::string>>;
    void load();
    const std::string* default_of(const std::string& key) const;
    bool find_value(const std::string& key, std::string& value) const;
    template <class T>
    void get_number(const std::string& key, T& out) const;

    std::string m_folder;
    std::string m_path;
    pairs m_defaults;
};
