#pragma once
// The image fixtures made at build time (tests/fixtures/make-fixtures.sh) in bin/fixtures: each file
// with ImageMagick's decode of it as raw B, G, R, A bytes.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

using TBytes = std::vector<std::uint8_t>;

inline std::string Dir() { return "fixtures/"; }

inline TBytes ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool WriteFile(const std::string& Path, const TBytes& Bytes) {
  std::ofstream f(Path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  return bool(f);
}

struct TFixture {
  std::string Name;
  int Width = 0, Height = 0;
  TBytes File() const { return ReadFile(Dir() + Name); }
  TBytes Reference() const { return ReadFile(Dir() + Name + ".bgra"); }
};

// The fixtures whose name contains Part (all for an empty Part).
inline std::vector<TFixture> List(const std::string& Part = "") {
  std::vector<TFixture> list;
  std::ifstream f(Dir() + "fixtures.txt");
  std::string line;
  while (std::getline(f, line)) {
    TFixture fx;
    std::istringstream(line) >> fx.Name >> fx.Width >> fx.Height;
    if (!fx.Name.empty() && fx.Name.find(Part) != std::string::npos)
      list.push_back(fx);
  }
  return list;
}

// Mutations of a file for fuzzing: a fixed sequence of byte flips, small-value writes and cuts.
template <class Fn>
void ForEachMutation(const TBytes& File, int Count, std::uint32_t Seed, Fn&& Visit) {
  std::uint32_t state = Seed * 2654435761u + 1;
  auto next = [&] { state = state * 1664525u + 1013904223u; return state >> 8; };
  for (int n = 0; n < Count && !File.empty(); ++n) {
    TBytes m = File;
    const int edits = 1 + int(next() % 4);
    for (int e = 0; e < edits; ++e) {
      // Headers hold what matters most: half the edits land in the first 128 bytes.
      const std::size_t at = (next() & 1) ? next() % std::min<std::size_t>(m.size(), 128) : next() % m.size();
      switch (next() % 4) {
      case 0: m[at] ^= std::uint8_t(1u << (next() % 8)); break;
      case 1: m[at] = std::uint8_t(next()); break;
      case 2: m[at] = (next() & 1) ? 0xFF : 0x00; break;
      case 3: m.resize(std::max<std::size_t>(1, at)); break;
      }
    }
    Visit(m);
  }
}

}  // namespace fixtures
