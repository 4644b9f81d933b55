// Import review: duplicate keys, warnings and the entries made from chosen rows.
//
// A review keys every row of the file and looks each key up among the vault's keys and the
// rows before it. Both lists keep their key texts side by side in one wiping buffer and find
// them through open addressing: keying a file of 50,000 rows then costs a handful of blocks of
// memory instead of several a row.

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>

#include "base/fatal.hpp"
#include "core/ascii.hpp"
#include "core/mapping.hpp"
#include "core/matching.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"

namespace ashvelins::mapping {
namespace {

// The first of the websites that names a site, parsed.
std::optional<matching::SiteRule> first_site(const SecretList& websites) {
  for (const SecretString& website : websites) {
    if (auto rule = matching::parse_entry_website(website.view())) return rule;
  }
  return std::nullopt;
}

// The site key of a parsed website: its host without any leading "www." label. Every one
// goes, registrable domain or not: "www.www.example.com" and "example.com" are one site here.
std::string_view site_key(const matching::SiteRule& rule) {
  std::string_view host = rule.host.view();
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

// Appends the text trimmed and lower-cased: ASCII byte by byte, which is what the full
// mapping gives for it, and anything else through the Unicode library.
void append_lowered(SecretString& texts, std::string_view text) {
  text = unicode::trim(text);
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    for (const char c : text) texts.push_back(ascii::lower(c));
  } else {
    texts.append(unicode::to_lower(text).view());
  }
}

std::size_t text_hash(std::string_view text) noexcept {
  return std::hash<std::string_view>{}(text);
}

std::size_t key_hash(std::string_view site, std::string_view login) noexcept {
  const std::size_t hash = text_hash(site);
  return hash ^ (text_hash(login) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
}

// Duplicate keys in the order they were added, their texts side by side in one buffer, found
// by their hashes through open addressing. What the keys and their hashes say of the logins
// wipes with them.
class KeyTable {
 public:
  // The arrays are filled as fast as the rows are read: whole huge pages for a large file.
  explicit KeyTable(std::size_t expected) {
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
    slots_.reserve(whole_huge_pages_of<std::size_t>(slots));
    slots_.resize(slots);
    keys_.reserve(whole_huge_pages_of<Key>(expected));
    // A host and a login name; the buffer grows when needed.
    texts_.reserve(whole_huge_pages(expected * 32));
  }

  // Adds the key of a login: its first site key, else its title trimmed and lower-cased; its
  // login name trimmed and lower-cased. Gives the position of the first key added that equals
  // it: its own when it is new.
  std::size_t add(std::optional<std::string_view> site, std::string_view title,
                  std::string_view login_name) {
    keys_.push_back(make_key(site, title, login_name));
    return file(keys_.size() - 1);
  }

  // Gives the key at `position` new texts, as add would make them.
  void replace(std::size_t position, std::optional<std::string_view> site, std::string_view title,
               std::string_view login_name) {
    dropped_ += keys_.at(position).end - keys_[position].site_at;
    keys_[position] = make_key(site, title, login_name);
    refile();
  }

  // Removes the keys at `positions` (ascending); the keys after them move up.
  void remove(std::span<const std::size_t> positions) {
    std::size_t kept = 0;
    for (std::size_t at = 0, next = 0; at < keys_.size(); ++at) {
      if (next < positions.size() && positions[next] == at) {
        dropped_ += keys_[at].end - keys_[at].site_at;
        ++next;
        continue;
      }
      keys_[kept++] = keys_[at];
    }
    keys_.resize(kept);
    refile();
  }

  // Whether the texts of replaced and removed keys outweigh the live ones.
  [[nodiscard]] bool mostly_dropped() const noexcept { return dropped_ * 2 > texts_.size(); }

  // The position of the first key added that equals (site, login).
  [[nodiscard]] std::optional<std::size_t> find(std::string_view site,
                                                std::string_view login) const {
    const std::size_t held = slots_[slot_of(key_hash(site, login), site, login)];
    return held != 0 ? std::optional(held - 1) : std::nullopt;
  }

  [[nodiscard]] std::string_view site(std::size_t position) const {
    const Key& key = keys_[position];
    return texts_.view().substr(key.site_at, key.login_at - key.site_at);
  }
  [[nodiscard]] std::string_view login(std::size_t position) const {
    const Key& key = keys_[position];
    return texts_.view().substr(key.login_at, key.end - key.login_at);
  }

 private:
  struct Key {
    std::size_t hash = 0;
    std::size_t site_at = 0, login_at = 0, end = 0;  // where its texts lie in texts_
  };
  using Slots = std::vector<std::size_t, WipingAllocator<std::size_t>>;

  // The slot of the first key equal to (site, login), or the free one where it goes.
  [[nodiscard]] std::size_t slot_of(std::size_t hash, std::string_view site,
                                    std::string_view login) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::size_t held = slots_[at];
      if (held == 0 || (keys_[held - 1].hash == hash && this->site(held - 1) == site &&
                        this->login(held - 1) == login)) {
        return at;
      }
    }
  }

  Key make_key(std::optional<std::string_view> site, std::string_view title,
               std::string_view login_name) {
    Key key;
    key.site_at = texts_.size();
    if (site) {
      texts_.append(*site);
    } else {
      append_lowered(texts_, title);
    }
    key.login_at = texts_.size();
    append_lowered(texts_, login_name);
    key.end = texts_.size();
    const std::string_view all = texts_.view();
    key.hash = key_hash(all.substr(key.site_at, key.login_at - key.site_at),
                        all.substr(key.login_at, key.end - key.login_at));
    return key;
  }

  // Files the key at `position` unless an equal key is filed; the position of the first.
  std::size_t file(std::size_t position) {
    std::size_t& held = slots_[slot_of(keys_[position].hash, site(position), login(position))];
    if (held != 0) return held - 1;
    held = position + 1;
    if (++distinct_ * 2 > slots_.size()) grow();
    return position;
  }

  // Files every key again in order, from the hashes kept: no text is keyed anew.
  void refile() {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, keys_.size() * 2)), 0);
    distinct_ = 0;
    for (std::size_t position = 0; position < keys_.size(); ++position) (void)file(position);
  }

  // Twice the slots; the keys in them all differ, so each takes the first free one.
  void grow() {
    Slots grown(slots_.size() * 2);
    const std::size_t mask = grown.size() - 1;
    for (const std::size_t held : slots_) {
      if (held == 0) continue;
      std::size_t at = keys_[held - 1].hash & mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = held;
    }
    slots_ = std::move(grown);
  }

  SecretString texts_;
  std::vector<Key, WipingAllocator<Key>> keys_;
  Slots slots_;  // a key's position + 1, or 0 for a free slot; never more than half full
  std::size_t distinct_ = 0;
  std::size_t dropped_ = 0;  // bytes of texts_ that no key uses any more
};

// Adds the key of a login.
std::size_t add_key(KeyTable& keys, std::string_view title,
                    const std::optional<matching::SiteRule>& site, std::string_view login_name) {
  return keys.add(site ? std::optional(site_key(*site)) : std::nullopt, title, login_name);
}

}  // namespace

struct VaultKeys::Table {
  explicit Table(std::span<const vault::VaultEntry> all) : keys(all.size()), entries(all) {}
  KeyTable keys;
  std::span<const vault::VaultEntry> entries;  // by key position
};

VaultKeys::VaultKeys(std::span<const vault::VaultEntry> entries)
    : table_(std::make_unique<Table>(entries)) {
  for (const vault::VaultEntry& entry : entries) {
    add_key(table_->keys, entry.title.view(), first_site(entry.websites), entry.username.view());
  }
}

void VaultKeys::appended(std::span<const vault::VaultEntry> entries) {
  if (entries.size() != table_->entries.size() + 1) fatal("the vault keys missed a change");
  const vault::VaultEntry& entry = entries.back();
  add_key(table_->keys, entry.title.view(), first_site(entry.websites), entry.username.view());
  table_->entries = entries;
}

void VaultKeys::replaced(std::span<const vault::VaultEntry> entries, std::size_t position) {
  if (entries.size() != table_->entries.size()) fatal("the vault keys missed a change");
  const vault::VaultEntry& entry = entries[position];
  const std::optional<matching::SiteRule> site = first_site(entry.websites);
  table_->keys.replace(position, site ? std::optional(site_key(*site)) : std::nullopt,
                       entry.title.view(), entry.username.view());
  table_->entries = entries;
}

void VaultKeys::removed(std::span<const vault::VaultEntry> entries,
                        std::span<const std::size_t> positions) {
  if (entries.size() + positions.size() != table_->entries.size()) {
    fatal("the vault keys missed a change");
  }
  table_->keys.remove(positions);
  table_->entries = entries;
}

bool VaultKeys::worth_rebuilding() const noexcept { return table_->keys.mostly_dropped(); }

VaultKeys::VaultKeys(VaultKeys&&) noexcept = default;
VaultKeys& VaultKeys::operator=(VaultKeys&&) noexcept = default;
VaultKeys::~VaultKeys() = default;

const SecretString* VaultKeys::first_title(std::string_view site, std::string_view login) const {
  const auto found = table_->keys.find(site, login);
  return found ? &table_->entries[*found].title : nullptr;
}

DuplicateKey duplicate_key(std::string_view title, const SecretList& websites,
                           std::string_view login_name) {
  KeyTable keys(1);
  add_key(keys, title, first_site(websites), login_name);
  return {SecretString(keys.site(0)), SecretString(keys.login(0))};
}

ImportReview review_import(std::span<const Credential> credentials,
                           std::span<const vault::VaultEntry> entries) {
  return review_import(credentials, VaultKeys(entries));
}

namespace {

// Adds the review line of the next credential, keyed into `seen` after the ones before it.
void review_one(ImportReview& review, KeyTable& seen, const VaultKeys& vault_keys,
                const Credential& credential) {
  const std::size_t index = review.size();
  // Parsed once, for both the key and the display title.
  const std::optional<matching::SiteRule> site = first_site(credential.websites);
  const std::size_t first = add_key(seen, credential.title.view(), site, credential.login_name());

  // Credential::display_title, with the first site already parsed.
  SecretString host;
  std::string_view title = unicode::trim(credential.title.view());
  if (title.empty() && site) {
    host = site->host_unicode();
    title = host.view();
  } else if (title.empty()) {
    title = "(no name)";
  }
  ImportCandidate& candidate =
      review.add(title, credential.websites, credential.login_name(),
                 vault_keys.first_title(seen.site(index), seen.login(index)));
  candidate.row = credential.row;
  candidate.has_password = !credential.password.empty();
  if (!candidate.has_password) candidate.warnings.push_back(warning_no_password);
  if (!credential.websites.empty() && !site) {
    candidate.warnings.push_back(warning_not_a_web_address);
  }
  if (first != index) candidate.warnings.push_back(warning_repeated_in_file);
  if (candidate.duplicate_of) candidate.warnings.push_back(warning_already_in_vault);
  candidate.selected = !candidate.duplicate_of;
}

}  // namespace

ImportReview review_import(std::span<const Credential> credentials, const VaultKeys& vault_keys) {
  KeyTable seen(credentials.size());
  ImportReview review;
  review.reserve(credentials.size());
  for (const Credential& credential : credentials) review_one(review, seen, vault_keys, credential);
  return review;
}

ImportReview review_import(const sheet::Sheet& sheet, const SheetMapping& mapping,
                           std::string_view id_prefix, const VaultKeys& vault_keys) {
  const std::size_t rows = sheet.stored_rows();
  KeyTable seen(rows);
  ImportReview review;
  review.reserve(rows);
  for_each_credential(sheet, mapping, id_prefix, [&](const Credential& credential) {
    review_one(review, seen, vault_keys, credential);
  });
  return review;
}

void ReviewWarnings::push_back(std::string_view warning) {
  if (count_ == texts_.size()) fatal("more review warnings than there are");
  texts_[count_++] = warning;
}

SecretString& ImportReview::room(std::size_t bytes) {
  if (blocks_.empty() || last_capacity_ - blocks_.back().size() < bytes) {
    // A short review keeps small blocks; a long one (its reserve() tells) takes huge pages
    // from the first, at about 64 bytes a line.
    constexpr std::size_t first_block = std::size_t{16} << 10;
    const std::size_t wanted =
        std::max(first_block << std::min<std::size_t>(blocks_.size(), 7), lines_.capacity() * 64);
    const std::size_t capacity = std::max(bytes, std::min(detail::huge_page_size, wanted));
    blocks_.emplace_back().reserve(capacity);
    last_capacity_ = capacity;
  }
  return blocks_.back();
}

ImportCandidate& ImportReview::add(std::string_view display_title, const SecretList& websites,
                                   std::string_view login_name,
                                   const SecretString* duplicate_title) {
  std::size_t size = display_title.size() + login_name.size();
  size += websites.empty() ? 0 : websites.size() - 1;
  for (const SecretString& address : websites) size += address.size();
  if (duplicate_title != nullptr) size += duplicate_title->size();
  // The views below stay valid: the block never grows past its room.
  SecretString& texts = room(size);
  const std::size_t start = texts.size();
  texts.append(display_title);
  for (const SecretString& address : websites) {
    if (texts.size() > start + display_title.size()) texts.push_back(' ');
    texts.append(address.view());
  }
  texts.append(login_name);
  if (duplicate_title != nullptr) texts.append(duplicate_title->view());
  const std::string_view all = texts.view().substr(start);
  const std::size_t website_end =
      all.size() - login_name.size() - (duplicate_title != nullptr ? duplicate_title->size() : 0);

  ImportCandidate& candidate = lines_.emplace_back();
  candidate.index = lines_.size() - 1;
  candidate.title = all.substr(0, display_title.size());
  candidate.website = all.substr(display_title.size(), website_end - display_title.size());
  candidate.username = all.substr(website_end, login_name.size());
  if (duplicate_title != nullptr)
    candidate.duplicate_of = all.substr(website_end + login_name.size());
  return candidate;
}

void append_line(SecretString& notes, std::string_view line) {
  if (!notes.empty()) notes.push_back('\n');
  notes.append(line);
}

vault::VaultEntry to_vault_entry(const Credential& credential) {
  vault::VaultEntry entry;
  entry.id = SecretString(random::uuid_v4());
  entry.title = credential.display_title();
  entry.websites = credential.websites;
  entry.password = credential.password;
  entry.username = credential.username;
  entry.notes = credential.notes;
  const std::string_view email = unicode::trim(credential.email.view());
  if (unicode::trim(credential.username.view()).empty()) {
    entry.username = credential.email;
  } else if (!email.empty()) {
    SecretString line("Email: ");
    line.append(email);
    append_line(entry.notes, line.view());
  }
  for (const auto& extra : credential.extras) {
    SecretString line(extra.header.view());
    line.append(": ");
    line.append(extra.value.view());
    append_line(entry.notes, line.view());
  }
  entry.created = SecretString(vault::now_rfc3339());
  entry.modified = entry.created;
  return entry;
}

}  // namespace ashvelins::mapping
