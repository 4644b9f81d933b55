// Import review: duplicate keys, warnings and the entries made from chosen rows.
//
// A review keys every row of the file and looks each key up among the vault's keys and the
// rows before it. Both lists keep their key texts side by side in one wiping buffer and find
// them through open addressing, and a website is parsed once however many rows name it: a file
// of 50,000 rows then costs a handful of blocks of memory and about as many parses as it has
// sites, instead of several blocks and parses a row.

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "core/ascii.hpp"
#include "core/mapping.hpp"
#include "core/matching.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"

namespace ashvelins::mapping {
namespace {

// The site key of a website: the host it names without any leading "www." label, or nothing
// when it names no site. Every such label goes, registrable domain or not:
// "www.www.example.com" and "example.com" are one site here.
template <class Use>
bool with_site_key(std::string_view website, Use&& use) {
  const auto rule = matching::parse_entry_website(website);
  if (!rule) return false;
  std::string_view host = rule->host.view();
  while (host.starts_with("www.")) host.remove_prefix(4);
  use(host);
  return true;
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

// Positions in a list kept elsewhere, found by their items' hashes with open addressing. The
// slots are never more than half full. What the hashes say of the items wipes with them.
class PositionTable {
 public:
  explicit PositionTable(std::size_t expected)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, expected * 2))) {}

  // The position of the first item added with this hash for which `equal(position)` holds.
  template <class Equal>
  [[nodiscard]] std::optional<std::size_t> find(std::size_t hash, Equal&& equal) const {
    const std::size_t held = slots_[slot_of(hash, equal)];
    return held != 0 ? std::optional(held - 1) : std::nullopt;
  }

  // Files `position` under `hash` unless an equal item is filed there already; the position
  // of the first equal item, which is `position` itself when it is new. `hash_of` gives an
  // item's hash by its position, for moving the items to more slots.
  template <class Equal, class HashOf>
  std::size_t add(std::size_t position, std::size_t hash, Equal&& equal, HashOf&& hash_of) {
    std::size_t& held = slots_[slot_of(hash, equal)];
    if (held != 0) return held - 1;
    held = position + 1;
    if (++filed_ * 2 > slots_.size()) grow(hash_of);
    return position;
  }

 private:
  using Slots = std::vector<std::size_t, WipingAllocator<std::size_t>>;

  // The slot of an equal item, or the free one where it goes.
  template <class Equal>
  [[nodiscard]] std::size_t slot_of(std::size_t hash, Equal& equal) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      if (slots_[at] == 0 || equal(slots_[at] - 1)) return at;
    }
  }

  // Twice the slots; the items filed all differ, so each takes the first free slot.
  template <class HashOf>
  void grow(HashOf& hash_of) {
    Slots grown(slots_.size() * 2);
    const std::size_t mask = grown.size() - 1;
    for (const std::size_t held : slots_) {
      if (held == 0) continue;
      std::size_t at = hash_of(held - 1) & mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = held;
    }
    slots_ = std::move(grown);
  }

  Slots slots_;  // an item's position + 1; 0 for a free slot
  std::size_t filed_ = 0;
};

// A span of one of the buffers below.
struct TextSpan {
  std::size_t at = 0;
  std::size_t size = 0;
  [[nodiscard]] std::string_view in(const SecretString& texts) const {
    return texts.view().substr(at, size);
  }
};

// Duplicate keys in the order they were added, found by their texts.
class KeyTable {
 public:
  explicit KeyTable(std::size_t expected) : table_(expected) {
    keys_.reserve(expected);
    texts_.reserve(expected * 32);  // a host and a login name; the buffer grows when needed
  }

  // Adds the key of a login: its first site key, else its title trimmed and lower-cased; its
  // login name trimmed and lower-cased. Gives the position of the first key added that equals
  // it: its own when it is new.
  std::size_t add(std::optional<std::string_view> site, std::string_view title,
                  std::string_view login_name) {
    Key key;
    key.site.at = texts_.size();
    if (site) {
      texts_.append(*site);
    } else {
      append_lowered(texts_, title);
    }
    key.site.size = texts_.size() - key.site.at;
    key.login.at = texts_.size();
    append_lowered(texts_, login_name);
    key.login.size = texts_.size() - key.login.at;
    key.hash = key_hash(this->site(key), login(key));
    keys_.push_back(key);
    return table_.add(keys_.size() - 1, key.hash,
                      Equals{*this, key.hash, this->site(key), login(key)},
                      [this](std::size_t position) { return keys_[position].hash; });
  }

  // The position of the first key added that equals (site, login).
  [[nodiscard]] std::optional<std::size_t> find(std::string_view site,
                                                std::string_view login) const {
    const std::size_t hash = key_hash(site, login);
    return table_.find(hash, Equals{*this, hash, site, login});
  }

  [[nodiscard]] std::string_view site(std::size_t position) const { return site(keys_[position]); }
  [[nodiscard]] std::string_view login(std::size_t position) const {
    return login(keys_[position]);
  }

 private:
  struct Key {
    std::size_t hash = 0;
    TextSpan site, login;
  };

  [[nodiscard]] std::string_view site(const Key& key) const { return key.site.in(texts_); }
  [[nodiscard]] std::string_view login(const Key& key) const { return key.login.in(texts_); }

  // Whether the key at a position is (site, login), whose hash is given.
  struct Equals {
    const KeyTable& table;
    std::size_t hash;
    std::string_view site, login;
    bool operator()(std::size_t position) const {
      const Key& key = table.keys_[position];
      return key.hash == hash && table.site(key) == site && table.login(key) == login;
    }
  };

  SecretString texts_;
  std::vector<Key, WipingAllocator<Key>> keys_;
  PositionTable table_;
};

// The site key of every website text met in one review, worked out once: a file names the same
// site on many rows. The texts are views into the reviewed credentials.
class SiteKeys {
 public:
  explicit SiteKeys(std::size_t expected) : table_(expected) {
    websites_.reserve(expected);
    texts_.reserve(expected * 24);
  }

  // The site key of the website, or nothing when it names no site. A view that the next
  // call may end.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view website) {
    const std::size_t hash = text_hash(website);
    const auto equal = [&](std::size_t position) {
      return websites_[position].hash == hash && websites_[position].text == website;
    };
    std::size_t position = websites_.size();
    if (const auto found = table_.find(hash, equal)) {
      position = *found;
    } else {
      Website parsed{hash, website, {}, false};
      parsed.names_site = with_site_key(website, [&](std::string_view key) {
        parsed.key = {texts_.size(), key.size()};
        texts_.append(key);
      });
      websites_.push_back(parsed);
      table_.add(position, hash, equal, [this](std::size_t at) { return websites_[at].hash; });
    }
    const Website& known = websites_[position];
    return known.names_site ? std::optional(known.key.in(texts_)) : std::nullopt;
  }

 private:
  struct Website {
    std::size_t hash = 0;
    std::string_view text;
    TextSpan key;
    bool names_site = false;
  };
  SecretString texts_;
  std::vector<Website, WipingAllocator<Website>> websites_;
  PositionTable table_;
};

// The first of the websites that names a site: its position and site key.
struct FirstSite {
  std::size_t position = 0;
  std::string_view key;
};

std::optional<FirstSite> first_site(const SecretList& websites, SiteKeys& keys) {
  for (std::size_t position = 0; position < websites.size(); ++position) {
    if (const auto key = keys.get(websites[position].view())) return FirstSite{position, *key};
  }
  return std::nullopt;
}

// One warning list of the review, allocated once at its final size.
class Warnings {
 public:
  void add(std::string_view warning) { texts_[count_++] = warning; }
  [[nodiscard]] std::vector<std::string_view> list() const {
    return {texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(count_)};
  }

 private:
  std::array<std::string_view, 4> texts_{};
  std::size_t count_ = 0;
};

// Adds the key of a login whose websites are parsed here, each at most once.
void add_key(KeyTable& keys, std::string_view title, const SecretList& websites,
             std::string_view login_name) {
  for (const SecretString& website : websites) {
    const auto add = [&](std::string_view site) { keys.add(site, title, login_name); };
    if (with_site_key(website.view(), add)) return;
  }
  keys.add(std::nullopt, title, login_name);
}

}  // namespace

struct VaultKeys::Table {
  explicit Table(std::size_t entries) : keys(entries) { titles.reserve(entries); }
  KeyTable keys;
  std::vector<const SecretString*> titles;  // by key position
};

VaultKeys::VaultKeys(std::span<const vault::VaultEntry> entries)
    : table_(std::make_unique<Table>(entries.size())) {
  for (const vault::VaultEntry& entry : entries) {
    add_key(table_->keys, entry.title.view(), entry.websites, entry.username.view());
    table_->titles.push_back(&entry.title);
  }
}

VaultKeys::VaultKeys(VaultKeys&&) noexcept = default;
VaultKeys& VaultKeys::operator=(VaultKeys&&) noexcept = default;
VaultKeys::~VaultKeys() = default;

const SecretString* VaultKeys::first_title(std::string_view site, std::string_view login) const {
  const auto found = table_->keys.find(site, login);
  return found ? table_->titles[*found] : nullptr;
}

DuplicateKey duplicate_key(std::string_view title, const SecretList& websites,
                           std::string_view login_name) {
  KeyTable keys(1);
  add_key(keys, title, websites, login_name);
  return {SecretString(keys.site(0)), SecretString(keys.login(0))};
}

std::vector<ImportCandidate> review_import(std::span<const Credential> credentials,
                                           std::span<const vault::VaultEntry> entries) {
  return review_import(credentials, VaultKeys(entries));
}

std::vector<ImportCandidate> review_import(std::span<const Credential> credentials,
                                           const VaultKeys& vault_keys) {
  KeyTable seen(credentials.size());
  SiteKeys sites(credentials.size());
  std::vector<ImportCandidate> candidates;
  candidates.reserve(credentials.size());
  for (std::size_t index = 0; index < credentials.size(); ++index) {
    const Credential& credential = credentials[index];
    const std::optional<FirstSite> site = first_site(credential.websites, sites);
    const std::size_t first = seen.add(site ? std::optional(site->key) : std::nullopt,
                                       credential.title.view(), credential.login_name());

    ImportCandidate candidate;
    candidate.index = index;
    candidate.row = credential.row;
    // Credential::display_title, which only a row without a title parses a website for.
    if (const std::string_view title = unicode::trim(credential.title.view()); !title.empty()) {
      candidate.title = SecretString(title);
    } else if (site) {
      const std::string_view website = credential.websites[site->position].view();
      candidate.title = matching::parse_entry_website(website)->host_unicode();
    } else {
      candidate.title = SecretString("(no name)");
    }
    candidate.website = join_websites(credential.websites);
    candidate.username = SecretString(credential.login_name());
    candidate.has_password = !credential.password.empty();
    if (const SecretString* title = vault_keys.first_title(seen.site(index), seen.login(index))) {
      candidate.duplicate_of = *title;
    }
    Warnings warnings;
    if (!candidate.has_password) warnings.add(warning_no_password);
    if (!credential.websites.empty() && !site) warnings.add(warning_not_a_web_address);
    if (first != index) warnings.add(warning_repeated_in_file);
    if (candidate.duplicate_of) warnings.add(warning_already_in_vault);
    candidate.warnings = warnings.list();
    candidate.selected = !candidate.duplicate_of;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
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
