#include "desktop/app/site_index.hpp"

#include <algorithm>

#include "base/fatal.hpp"

namespace ashvelins::desktop {
namespace {

std::size_t hash_of(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

}  // namespace

// ---- StoredWebsite ----

StoredWebsite::StoredWebsite(std::string_view text) : rule_(matching::parse_entry_website(text)) {
  if (!rule_ || rule_->host.empty()) return;
  // A host without "xn--" labels is its own Unicode form: the conversion (a costly one, and
  // the list makes one per login) would give it back unchanged.
  if (rule_->host.view().find("xn--") == std::string_view::npos) {
    site_ = rule_->host;
    return;
  }
  if (SecretString host = rule_->host_unicode(); !host.empty()) site_ = std::move(host);
}

const SecretString& StoredWebsite::host_unicode() const {
  if (!rule_) fatal("the Unicode host of a website that names no site");
  if (!host_unicode_) host_unicode_ = rule_->host_unicode();
  return *host_unicode_;
}

const matching::HostKeys& StoredWebsite::keys() const {
  if (!rule_) fatal("the keys of a website that names no site");
  if (!keys_) keys_ = matching::host_keys(rule_->host.view(), rule_->is_ip, domain_);
  return *keys_;
}

// ---- WebsiteMemo ----

const StoredWebsite& WebsiteMemo::get(std::string_view website) const {
  if (const auto found = websites_.find(website); found != websites_.end()) return found->second;
  return websites_.emplace(SecretString(website), StoredWebsite(website)).first->second;
}

// ---- SiteIndex ----

SiteIndex::SiteIndex(std::span<const vault::VaultEntry> entries, const WebsiteMemo& memo) {
  std::size_t website_count = 0;
  for (const vault::VaultEntry& entry : entries) website_count += entry.websites.size();
  starts_.reserve(entries.size() + 1);
  websites_.reserve(website_count);
  filed_.reserve(website_count);  // most hosts are their own registrable domain
  for (std::size_t position = 0; position < entries.size(); ++position) {
    starts_.push_back(websites_.size());
    for (const SecretString& text : entries[position].websites) {
      const StoredWebsite& website = memo.get(text.view());
      websites_.push_back(&website);
      if (!website.rule()) continue;
      const matching::HostKeys& keys = website.keys();
      filed_.push_back({hash_of(keys.same_site), keys.same_site, position});
      if (keys.domain && *keys.domain != keys.same_site) {
        filed_.push_back({hash_of(*keys.domain), *keys.domain, position});
      }
    }
  }
  starts_.push_back(websites_.size());
  std::sort(filed_.begin(), filed_.end(), [](const Filed& a, const Filed& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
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
    for (auto at = first; at != filed_.end() && at->hash == hash && at->key == key; ++at) {
      positions.push_back(at->position);
    }
  };
  collect(page.same_site);
  if (page.domain && *page.domain != page.same_site) collect(*page.domain);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

std::span<const StoredWebsite* const> SiteIndex::websites_of(std::size_t position) const {
  return std::span(websites_).subspan(starts_.at(position),
                                      starts_.at(position + 1) - starts_.at(position));
}

}  // namespace ashvelins::desktop
