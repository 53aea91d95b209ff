#pragma once
#include <optional>
#include <string>
#include <vector>

namespace replicador {

// A sectioned settings file that keeps sections and keys in file order. Lookups ignore letter
// case; writing a key that exists replaces its value in place; comments and blank lines are
// kept as they were. Values are trimmed of surrounding blanks when read.
class IniFile {
 public:
  IniFile() = default;
  // Reads the file; a missing file gives an empty document. Throws Error when it exists but
  // cannot be read.
  static IniFile Load(const std::string& path);
  static IniFile Parse(const std::string& text);

  // Writes the document (LF line ends); throws Error on failure. A new file is created readable
  // by its owner only; an existing one keeps its permissions.
  void Save(const std::string& path) const;
  std::string ToString() const;

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::optional<std::string> Read(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Key names of the section, in file order (empty when the section is absent).
  std::vector<std::string> ReadSection(const std::string& section) const;
  // Values of the section's keys, in file order.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  std::vector<std::string> Sections() const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void EraseKey(const std::string& section, const std::string& key);

 private:
  struct Line {
    bool is_entry = false;
    std::string key;    // entries only
    std::string value;  // entries only
    std::string raw;    // comments and blank lines, written back as they were
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Section* Find(const std::string& section) const;
  Section* Find(const std::string& section);

  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
};

}  // namespace replicador
