/*
 * Holds a settings file in memory as sections of lines, so that it can be edited and written back
 * in its original order. Parse sorts each line into a section heading, an entry or raw text, and
 * ToString writes them out again. Reads and writes share Find, so they work on the same section
 * when a name occurs twice. Changes stay in memory until Save replaces the file.
 */
#include "common/ini_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "common/sql_text.h"

namespace replicador {

IniFile IniFile::Load(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return IniFile();
  // Opening a directory as a stream can succeed on Linux, so it is refused explicitly instead of
  // being read as an empty file.
  if (std::filesystem::is_directory(path, ec))
    throw Error("Não foi possível ler o arquivo " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Não foi possível ler o arquivo " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

IniFile IniFile::Parse(const std::string& text) {
  IniFile ini;
  std::istringstream in(text);
  std::string line;
  Section* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 mark
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      ini.sections_.push_back({Trim(trimmed.substr(1, trimmed.size() - 2)), {}});
      // The pointer goes into a vector that may move its elements as it grows, so it is taken
      // afresh after each push_back.
      current = &ini.sections_.back();
      continue;
    }
    Line entry;
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') {
      entry.raw = line;
    } else {
      // The split is at the first "=", so a=b=c gives the key a and the value b=c. A line without
      // "=" becomes a key with an empty value.
      const size_t eq = trimmed.find('=');
      entry.is_entry = true;
      entry.key = Trim(trimmed.substr(0, eq));
      entry.value = eq == std::string::npos ? std::string() : Trim(trimmed.substr(eq + 1));
    }
    if (current) {
      // Only comments and blank lines are kept ahead of the first section; an entry there belongs
      // to no section and is not stored.
      current->lines.push_back(std::move(entry));
    } else if (!entry.is_entry) {
      ini.preamble_.push_back(entry.raw);
    }
  }
  return ini;
}

// Entries are rebuilt from key and value, so "Key = x" comes back as "Key=x", while raw lines keep
// their spacing.
std::string IniFile::ToString() const {
  std::string out;
  for (const std::string& raw : preamble_) out += raw + "\n";
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\n";
    for (const Line& l : s.lines) out += (l.is_entry ? l.key + "=" + l.value : l.raw) + "\n";
  }
  return out;
}

void IniFile::Save(const std::string& path) const {
  // Write beside and rename, so that a crash never leaves a half-written settings file.
  const std::string tmp = path + ".tmp";
  // The file holds passwords: a new file is readable by its owner only, an existing one keeps
  // the permissions it was given.
  std::error_code perm_ec;
  const auto perms = std::filesystem::exists(path, perm_ec)
                         ? std::filesystem::status(path, perm_ec).permissions()
                         : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // Removing a leftover temporary file makes the stream below create a new one instead of reusing
  // the old file and its permissions.
  std::filesystem::remove(tmp, perm_ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The permissions are set while the file is still empty, before any password is written to it.
    if (out) std::filesystem::permissions(tmp, perms, perm_ec);
    if (!out) throw Error("Não foi possível gravar o arquivo " + path);
    out << ToString();
    // Flushing brings out a write error, such as a full disk, while the old file is still in
    // place.
    out.flush();
    if (!out) throw Error("Não foi possível gravar o arquivo " + path);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) throw Error("Não foi possível gravar o arquivo " + path + ": " + ec.message());
}

// The first match in file order wins. The result points into sections_, so adding a section may
// invalidate it.
const IniFile::Section* IniFile::Find(const std::string& section) const {
  for (const Section& s : sections_)
    if (EqualsIgnoreCase(s.name, section)) return &s;
  return nullptr;
}

IniFile::Section* IniFile::Find(const std::string& section) {
  return const_cast<Section*>(static_cast<const IniFile*>(this)->Find(section));
}

bool IniFile::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

// A key with an empty value counts as existing.
bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return Read(section, key).has_value();
}

std::optional<std::string> IniFile::Read(const std::string& section, const std::string& key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  for (const Line& l : s->lines)
    if (l.is_entry && EqualsIgnoreCase(l.key, key)) return l.value;
  return std::nullopt;
}

// The fallback applies only when the key or its section is absent; a key with an empty value
// returns the empty text.
std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  return Read(section, key).value_or(fallback);
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (l.is_entry) keys.push_back(l.key);
  return keys;
}

// Uses the same filter and order as ReadSection, so the value at index i belongs to the key at
// index i there.
std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> values;
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (l.is_entry) values.push_back(l.value);
  return values;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

// Changes only the first entry with this key, which is also the one Read returns; a missing
// section is added at the end.
void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (l.is_entry && EqualsIgnoreCase(l.key, key)) {
      l.value = value;
      return;
    }
  }
  // New keys go after the last entry, so that trailing blank lines stay between sections.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && !(pos - 1)->is_entry) --pos;
  // With the lines "a=1" and a blank one, pos has stepped back over the blank, so the new key
  // lands between them.
  Line entry;
  entry.is_entry = true;
  entry.key = key;
  entry.value = value;
  s->lines.insert(pos, std::move(entry));
}

// Removes every entry with this key in the section; otherwise a later duplicate would become
// visible to Read.
void IniFile::EraseKey(const std::string& section, const std::string& key) {
  Section* s = Find(section);
  if (!s) return;
  std::erase_if(s->lines,
                [&key](const Line& l) { return l.is_entry && EqualsIgnoreCase(l.key, key); });
}

}  // namespace replicador
