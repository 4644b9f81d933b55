#pragma once

// What an open vault derives from its logins' websites for the login list and the browser
// extension. Parsing a stored web address is the costly part of both: a page matched against
// 10,000 logins would parse every address on every request. So each website text is parsed
// once while the vault is open (WebsiteMemo), and the logins are filed by the sites they name
// (SiteIndex), so that a page is compared with the few logins that can match it.
//
// Everything here is login data: it lives, and wipes, with its open vault, and only a holder
// of the state mutex touches it.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "core/matching.hpp"
#include "core/vault.hpp"

namespace ashvelins::desktop {

// A page's keys, worked out once for matching it against many stored websites.
class PageKeys {
 public:
  explicit PageKeys(const matching::PageOrigin& page)
      : keys_(matching::host_keys(page.host, page.is_ip, domain_)) {}
  PageKeys(const PageKeys&) = delete;
  PageKeys& operator=(const PageKeys&) = delete;

  [[nodiscard]] const matching::HostKeys& keys() const noexcept { return keys_; }

 private:
  std::optional<SecretString> domain_;  // what keys_ views; declared first, so built first
  matching::HostKeys keys_;
};

// One stored website text as the list and the matching read it. It depends on the text
// alone, so it is never stale.
class StoredWebsite {
 public:
  explicit StoredWebsite(std::string_view text);

  // The parsed address, or nothing when the text names no site.
  [[nodiscard]] const std::optional<matching::SiteRule>& rule() const noexcept { return rule_; }
  // The host the login list shows (site_of), or nothing.
  [[nodiscard]] const std::optional<SecretString>& site() const noexcept { return site_; }
  // The rule's host in Unicode form, as a match names its site; only for a text with a rule.
  [[nodiscard]] const SecretString& host_unicode() const;
  // What matching works out about the rule's host (views of texts kept here), and where the
  // site index files it; only for a text with a rule.
  [[nodiscard]] const matching::HostKeys& keys() const;

 private:
  std::optional<matching::SiteRule> rule_;
  std::optional<SecretString> site_;
  // Worked out when first asked for: the list never needs them.
  mutable std::optional<SecretString> host_unicode_;
  mutable std::optional<SecretString> domain_;
  mutable std::optional<matching::HostKeys> keys_;
};

// Every website text met while a vault is open, parsed once.
class WebsiteMemo {
 public:
  [[nodiscard]] const StoredWebsite& get(std::string_view website) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
    std::size_t operator()(const SecretString& text) const noexcept { return (*this)(text.view()); }
  };
  struct Equal {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a) == view(b);
    }
    static std::string_view view(std::string_view text) noexcept { return text; }
    static std::string_view view(const SecretString& text) noexcept { return text.view(); }
  };
  // Nodes never move, so views into a kept StoredWebsite stay valid while the memo lives.
  mutable std::unordered_map<SecretString, StoredWebsite, Hash, Equal,
                             WipingAllocator<std::pair<const SecretString, StoredWebsite>>>
      websites_;
};

// The site the login list shows for a login's websites: the host of the first website that
// names a site, else the first website as written; null for no websites. `site` gives a
// website text's site (a StoredWebsite's), by a reference that must outlive the answer.
template <class Site>
[[nodiscard]] const SecretString* find_first_site_host(const SecretList& websites, Site&& site) {
  for (const SecretString& website : websites) {
    if (const std::optional<SecretString>& host = site(website.view())) return &*host;
  }
  return websites.empty() ? nullptr : &websites.front();
}

// The positions of a vault's logins by the sites their websites name, and their websites
// parsed. A website can match a page only when both name the same host ("www." aside) or share
// a registrable domain, so every login that can match a page is filed under one of the page's
// two keys.
class SiteIndex {
 public:
  // Built over the entries in stored order; keys are views into `memo`, which must outlive
  // the index.
  SiteIndex(std::span<const vault::VaultEntry> entries, const WebsiteMemo& memo);

  // Follows a change of one login, as a fresh index would file it: `entry` was appended, or
  // replaced the one at `position`.
  void append(const vault::VaultEntry& entry, const WebsiteMemo& memo);
  void replace(std::size_t position, const vault::VaultEntry& entry, const WebsiteMemo& memo);
  // The logins at `positions` (ascending) were removed; those after them move up.
  void remove(std::span<const std::size_t> positions);

  // The stored positions, ascending and each once, of the logins that have a website filed
  // under the page's keys: every login with a website that matches the page, and a few that
  // turn out not to.
  [[nodiscard]] std::vector<std::size_t> candidates(const matching::HostKeys& page) const;

  // The websites of the login at a stored position, parsed, in their stored order.
  [[nodiscard]] std::span<const StoredWebsite* const> websites_of(std::size_t position) const;

 private:
  struct Filed {
    std::size_t hash = 0;  // of the key: sorting by it first spares most reads of the key
    std::string_view key;
    std::size_t position = 0;
  };
  // Files the websites of the login at `position` (already among websites_) into filed_.
  void file(std::size_t position);

  // Sorted by hash, key, then position. A hash of a host says something of the host: it wipes.
  std::vector<Filed, WipingAllocator<Filed>> filed_;
  // Every login's websites side by side, and where each login's start (one more than logins).
  std::vector<const StoredWebsite*> websites_;
  std::vector<std::size_t> starts_;
};

}  // namespace ashvelins::desktop
