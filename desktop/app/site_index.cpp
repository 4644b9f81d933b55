/*
 * Parses each website text once into a StoredWebsite kept in a node-based map, and files every
 * login of an open vault under the host keys of its parsed websites. SiteIndex keeps all logins'
 * websites as one flat array of pointers into the memo, with starts_ marking where each login's
 * run begins. filed_ holds entries sorted by hash, key and position, which candidates searches by
 * binary search. append, replace and remove leave both structures as a fresh build over the
 * changed entries would, so the memo must outlive every index built over it.
 */
#include "desktop/app/site_index.hpp"

#include <algorithm>

#include "base/fatal.hpp"

namespace ashvelins::desktop {
namespace {

std::size_t hash_of(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

template <class Filed>
bool filed_before(const Filed& a, const Filed& b) {
  // Comparing hashes first settles most comparisons without reading the key strings. Equal keys
  // then order by login position, so all logins under one key lie together in ascending order.
  if (a.hash != b.hash) return a.hash < b.hash;
  return a.key != b.key ? a.key < b.key : a.position < b.position;
}

}  // namespace

// ---- StoredWebsite ----

StoredWebsite::StoredWebsite(std::string_view text) : rule_(matching::parse_entry_website(text)) {
  // A text that does not parse, or parses without a host, keeps no site, so the list shows the
  // text as written.
  if (!rule_ || rule_->host.empty()) return;
  // A host without "xn--" labels is its own Unicode form: the conversion (a costly one, and
  // the list makes one per login) would give it back unchanged.
  if (rule_->host.view().find("xn--") == std::string_view::npos) {
    site_ = rule_->host;
    return;
  }
  // An empty Unicode form also leaves the site unset.
  if (SecretString host = rule_->host_unicode(); !host.empty()) site_ = std::move(host);
}

const SecretString& StoredWebsite::host_unicode() const {
  if (!rule_) fatal("the Unicode host of a website that names no site");
  // Computed on the first request and kept, so every later call returns the same object.
  if (!host_unicode_) host_unicode_ = rule_->host_unicode();
  return *host_unicode_;
}

const matching::HostKeys& StoredWebsite::keys() const {
  if (!rule_) fatal("the keys of a website that names no site");
  // host_keys is given domain_ to hold any text it makes, and the keys view into it. Both stay
  // inside this object, which therefore must not move; the memo's map nodes never do.
  if (!keys_) keys_ = matching::host_keys(rule_->host.view(), rule_->is_ip, domain_);
  return *keys_;
}

// ---- WebsiteMemo ----

const StoredWebsite& WebsiteMemo::get(std::string_view website) const {
  if (const auto found = websites_.find(website); found != websites_.end()) return found->second;
  // The memo owns its own copy of the text as the key. The returned reference points into a map
  // node that later insertions do not move.
  return websites_.emplace(SecretString(website), StoredWebsite(website)).first->second;
}

// ---- SiteIndex ----

SiteIndex::SiteIndex(std::span<const vault::VaultEntry> entries, const WebsiteMemo& memo) {
  std::size_t website_count = 0;
  for (const vault::VaultEntry& entry : entries) website_count += entry.websites.size();
  // One start per login plus a closing one, so login i's websites are websites_[starts_[i],
  // starts_[i+1]).
  starts_.reserve(entries.size() + 1);
  websites_.reserve(website_count);
  filed_.reserve(website_count);  // most hosts are their own registrable domain
  for (std::size_t position = 0; position < entries.size(); ++position) {
    starts_.push_back(websites_.size());
    for (const SecretString& text : entries[position].websites) {
      websites_.push_back(&memo.get(text.view()));
    }
  }
  starts_.push_back(websites_.size());
  for (std::size_t position = 0; position < entries.size(); ++position) file(position);
  // Filing appends in position order; this single sort sets up the order that candidates and
  // replace rely on.
  std::sort(filed_.begin(), filed_.end(), filed_before<Filed>);
}

void SiteIndex::file(std::size_t position) {
  for (const StoredWebsite* website : websites_of(position)) {
    // A website that names no site is kept for websites_of but is filed under no key.
    if (!website->rule()) continue;
    const matching::HostKeys& keys = website->keys();
    filed_.push_back({hash_of(keys.same_site), keys.same_site, position});
    // A host that is its own registrable domain is filed once, not twice under the same key.
    if (keys.domain && *keys.domain != keys.same_site) {
      filed_.push_back({hash_of(*keys.domain), *keys.domain, position});
    }
  }
}

void SiteIndex::append(const vault::VaultEntry& entry, const WebsiteMemo& memo) {
  replace(starts_.size() - 1, entry, memo);
}

void SiteIndex::replace(std::size_t position, const vault::VaultEntry& entry,
                        const WebsiteMemo& memo) {
  // An append passes the login count as position, so the new login gets an empty run at the end
  // and has nothing to unfile.
  if (position + 1 == starts_.size()) {
    starts_.push_back(starts_.back());  // a new login, with no websites yet
  } else {
    std::erase_if(filed_, [&](const Filed& filed) { return filed.position == position; });
  }
  const auto first = websites_.begin() + static_cast<std::ptrdiff_t>(starts_.at(position));
  const auto end = websites_.begin() + static_cast<std::ptrdiff_t>(starts_.at(position + 1));
  const auto at = websites_.erase(first, end);
  std::vector<const StoredWebsite*> parsed;
  parsed.reserve(entry.websites.size());
  for (const SecretString& text : entry.websites) parsed.push_back(&memo.get(text.view()));
  websites_.insert(at, parsed.begin(), parsed.end());
  // starts_ still holds the old bounds here. Example: with starts_ {0,2,5,6} and login 1 replaced
  // by one website, old_count is 3, so starts_[2] becomes 5-3+1=3 and starts_[3] becomes 4.
  const std::size_t old_count = starts_[position + 1] - starts_[position];
  for (std::size_t later = position + 1; later < starts_.size(); ++later) {
    starts_[later] = starts_[later] - old_count + parsed.size();
  }
  const std::size_t kept = filed_.size();
  file(position);
  // A login files a handful of websites: each goes to its place in turn. (libstdc++ 12's
  // inplace_merge takes its room through the deprecated get_temporary_buffer.)
  for (auto added = filed_.begin() + static_cast<std::ptrdiff_t>(kept); added != filed_.end();
       ++added) {
    // Each new entry moves to just after the last equal or lesser entry in the sorted part before
    // it. This is an insertion sort, cheap because one login files few keys.
    std::rotate(std::upper_bound(filed_.begin(), added, *added, filed_before<Filed>), added,
                added + 1);
  }
}

void SiteIndex::remove(std::span<const std::size_t> positions) {
  // How many removed logins stood before `position`, or nothing for a removed one.
  const auto moved_up = [&](std::size_t position) -> std::optional<std::size_t> {
    // Binary search, so positions must be ascending. Example: when removing {1,3}, login 4 finds
    // index 2 and moves up two to position 2, while login 3 is found and gives nothing.
    const auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (at != positions.end() && *at == position) return std::nullopt;
    return static_cast<std::size_t>(at - positions.begin());
  };
  std::erase_if(filed_, [&](const Filed& filed) { return !moved_up(filed.position); });
  // Subtracting the number of removed logins before each never reverses two surviving positions,
  // so filed_ stays sorted without a new sort.
  for (Filed& filed : filed_) filed.position -= *moved_up(filed.position);
  std::vector<const StoredWebsite*> websites;
  std::vector<std::size_t> starts;
  websites.reserve(websites_.size());
  starts.reserve(starts_.size());
  // Reads the old arrays through websites_of before they are replaced below.
  for (std::size_t position = 0; position + 1 < starts_.size(); ++position) {
    if (!moved_up(position)) continue;
    starts.push_back(websites.size());
    const auto listed = websites_of(position);
    websites.insert(websites.end(), listed.begin(), listed.end());
  }
  starts.push_back(websites.size());
  websites_ = std::move(websites);
  starts_ = std::move(starts);
}

std::vector<std::size_t> SiteIndex::candidates(const matching::HostKeys& page) const {
  std::vector<std::size_t> positions;
  const auto collect = [&](std::string_view key) {
    const std::size_t hash = hash_of(key);
    const auto first = std::lower_bound(
        filed_.begin(), filed_.end(), std::pair(hash, key),
        [](const Filed& filed, const std::pair<std::size_t, std::string_view>& wanted) {
          return filed.hash != wanted.first ? filed.hash < wanted.first : filed.key < wanted.second;
        });
    // lower_bound finds the first entry with this hash and key. The scan then takes every login
    // filed under that key, in ascending position.
    for (auto at = first; at != filed_.end() && at->hash == hash && at->key == key; ++at) {
      positions.push_back(at->position);
    }
  };
  collect(page.same_site);
  if (page.domain && *page.domain != page.same_site) collect(*page.domain);
  // One login can appear more than once: under both page keys, or once for each website filed
  // under the same key.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

std::span<const StoredWebsite* const> SiteIndex::websites_of(std::size_t position) const {
  // at() throws std::out_of_range for a position past the last login.
  return std::span(websites_).subspan(starts_.at(position),
                                      starts_.at(position + 1) - starts_.at(position));
}

}  // namespace ashvelins::desktop
