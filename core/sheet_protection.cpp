// Excel's own protections (structure, sheet, modify): a streamed tag scan over every part of
// an .xlsx package, which also charges the package's expansion budget, and a BIFF record walk
// over an .xls workbook stream.

#include <algorithm>
#include <charconv>
#include <functional>

#include "core/ascii.hpp"
#include "core/byte_reader.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::sheet {

namespace {

// Caps the text kept for one captured tag, so a tag whose ">" never comes cannot grow memory past
// 4,096 bytes.
constexpr std::size_t max_capture = 4'096;

// Takes `count` expanded bytes from the package's budget.
std::expected<void, SheetError> charge(std::uint64_t& budget, std::size_t count) {
  // Checks before subtracting, so the budget never wraps below zero. A count equal to what is left
  // passes: with 100 left, a piece of 100 leaves 0, and any later non-empty piece fails.
  if (count > budget) return std::unexpected(too_big("its contents expand to more than 300 MB"));
  budget -= count;
  return {};
}

}  // namespace

// ---- Tag scan ------------------------------------------------------------------------------

TagScan::TagScan(std::span<const std::string_view> tags)
    : captures_(tags.size()), open_(tags.size(), false) {
  // Each pattern is "<" plus the tag name; longest_ sets how many trailing bytes the window keeps.
  // For example, "<workbookProtection" makes it 19.
  for (const std::string_view tag : tags) {
    patterns_.push_back("<" + std::string(tag));
    longest_ = std::max(longest_, patterns_.back().size());
  }
}

// Runs in three steps, in this order: extend captures still open, look for new first matches, then
// keep the tail. Extending first means a capture opened by a match in this same piece is not given
// this piece a second time.
void TagScan::feed(std::string_view piece) {
  for (std::size_t t = 0; t < patterns_.size(); ++t) {
    if (!open_[t]) continue;
    // Only the first ">" of the piece closes an open capture. Without one, the whole piece is
    // added and the capture stays open until ">" or the cap.
    const auto close = piece.find('>');
    const std::string_view more =
        piece.substr(0, close == std::string_view::npos ? close : close + 1);
    // An open capture is always below max_capture, because open_ turns false once the cap is
    // reached, so this subtraction cannot wrap.
    captures_[t]->append(more.substr(0, max_capture - captures_[t]->size()));
    open_[t] = close == std::string_view::npos && captures_[t]->size() < max_capture;
  }

  // With no tags there is nothing to find or carry over; the part is only counted.
  if (patterns_.empty()) return;
  const std::string_view tail = window_.view();
  for (std::size_t t = 0; t < patterns_.size(); ++t) {
    // A tag already captured is not searched again, so only its first occurrence in the part is
    // kept.
    if (captures_[t]) continue;
    const std::string& pattern = patterns_[t];
    // A match that starts in the last bytes of the pieces before and ends in this one.
    const std::size_t overlap = std::min(tail.size(), pattern.size() - 1);
    if (overlap > 0) {
      SecretString seam(tail.substr(tail.size() - overlap));
      seam.append(piece.substr(0, pattern.size() - 1));
      const auto at = seam.view().find(pattern);
      if (at != std::string_view::npos && at < overlap) {
        // The head comes from the seam; the rest of the tag is read from the piece itself, up to
        // its ">".
        capture(t, seam.view().substr(at, overlap - at), piece);
        continue;
      }
    }
    // The pieces are long runs of markup: a skipping search beats one that stops at every "<".
    const auto found =
        std::search(piece.begin(), piece.end(),
                    std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
    // A match wholly inside this piece has no head.
    if (found != piece.end())
      capture(t, {}, piece.substr(static_cast<std::size_t>(found - piece.begin())));
  }

  // The last bytes seen, for a pattern split between this piece and the next.
  if (piece.size() >= longest_) {
    // The window always holds the last longest_ bytes seen. Several short pieces are joined first,
    // so a pattern spread over more than two pieces is still found at the next seam.
    window_.clear();
    window_.append(piece.substr(piece.size() - longest_));
  } else {
    SecretString joined(window_.view());
    joined.append(piece);
    window_.clear();
    window_.append(joined.view().substr(joined.size() - std::min(joined.size(), longest_)));
  }
}

// The tag text from a match, `head` (its start in an earlier piece) then `rest`, up to its ">".
void TagScan::capture(std::size_t t, std::string_view head, std::string_view rest) {
  // The capture is head plus the piece up to and including the first ">", cut to max_capture. It
  // stays open for the next feed only if no ">" was found and the cap was not reached.
  const auto close = rest.find('>');
  const std::string_view found_rest =
      rest.substr(0, close == std::string_view::npos ? close : close + 1);
  std::string text(head);
  // The min keeps the room left from wrapping if the head alone were already at the cap.
  text.append(found_rest.substr(0, max_capture - std::min(max_capture, text.size())));
  captures_[t] = std::move(text);
  open_[t] = close == std::string_view::npos && head.size() + found_rest.size() < max_capture;
}

// Consumes the scan. A capture that is not valid UTF-8 is replaced by its lossy form, so callers
// always receive valid text.
std::vector<std::optional<std::string>> TagScan::finish() && {
  for (auto& capture : captures_) {
    if (capture && !utf8::is_valid(*capture)) capture = utf8::lossy(*capture);
  }
  return std::move(captures_);
}

// Uses one wiping buffer for every read. Each piece is charged to the budget before it is scanned,
// so a failed charge ends the scan without feeding that piece. An empty part leaves every capture
// empty.
std::expected<std::vector<std::optional<std::string>>, SheetError> scan_tags(
    const PartReader& read, std::span<const std::string_view> tags, std::uint64_t& budget) {
  SecretBytes buffer(part_piece_size);
  TagScan scan(tags);
  while (true) {
    const auto count = read(buffer);
    if (!count) return std::unexpected(damaged("compressed data: " + count.error()));
    if (*count == 0) break;
    if (auto charged = charge(budget, *count); !charged) return std::unexpected(charged.error());
    scan.feed(as_text(ByteView(buffer).first(*count)));
  }
  return std::move(scan).finish();
}

// ---- Attributes ------------------------------------------------------------------------------

namespace {

// The four characters XML counts as white space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void append_code_point(std::uint32_t cp, std::string& out) {
  char bytes[4];
  out.append(bytes, utf8::encode(cp, bytes));
}

// The value with XML's predefined entities and character references resolved; nothing when
// a reference cannot be resolved.
std::optional<std::string> resolve_entities(std::string_view raw) {
  // Each white-space character becomes one space; runs are not collapsed.
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '&') {
      value.push_back(is_space(c) ? ' ' : c);
      continue;
    }
    const auto end = raw.find(';', i);
    // An "&" with no ";" after it makes the whole value unresolvable.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    i = end;
    if (name == "lt") {
      value.push_back('<');
    } else if (name == "gt") {
      value.push_back('>');
    } else if (name == "amp") {
      value.push_back('&');
    } else if (name == "quot") {
      value.push_back('"');
    } else if (name == "apos") {
      value.push_back('\'');
    } else if (name.starts_with("#")) {
      // Example: "&#x41;" gives the name "#x41", hex digits "41" and code point 0x41. "&#65;"
      // reaches the same value in decimal.
      const bool hexadecimal = name.starts_with("#x");
      const std::string_view digits = name.substr(hexadecimal ? 2 : 1);
      std::uint32_t cp = 0;
      const auto [end_ptr, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), cp, hexadecimal ? 16 : 10);
      // Rejects empty or overflowing digits, trailing characters, zero, values above U+10FFFF and
      // surrogates.
      if (digits.empty() || error != std::errc() || end_ptr != digits.data() + digits.size() ||
          cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
      }
      append_code_point(cp, value);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// Drops everything up to the first colon, so "x:password" becomes "password" and prefixed
// attributes match unprefixed names.
std::string local_name(std::string_view name) {
  const auto colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return utf8::lossy(name);
}

}  // namespace

// Strips trailing ">" and "/" and appends "/>", so a capture cut at the cap or at the part's end
// still parses. For example, `<sheetProtection sheet="1"/>` becomes `<sheetProtection sheet="1"`
// and then gets "/>" back.
std::vector<std::pair<std::string, std::string>> tag_attrs(std::string_view tag) {
  // Made into an empty-element tag: a text cut inside a value then no longer reads as one.
  while (tag.ends_with('>')) tag.remove_suffix(1);
  while (tag.ends_with('/')) tag.remove_suffix(1);
  const std::string text = std::string(tag) + "/>";
  const std::string_view s = text;

  std::vector<std::pair<std::string, std::string>> attributes;
  // Text that does not start with "<" has no attributes.
  if (!s.starts_with('<')) return {};
  std::size_t i = 1;
  const auto name_end = [&](std::size_t from) {
    std::size_t at = from;
    while (at < s.size() && !is_space(s[at]) && s[at] != '=' && s[at] != '/' && s[at] != '>' &&
           s[at] != '<' && s[at] != '"' && s[at] != '\'') {
      ++at;
    }
    return at;
  };
  i = name_end(i);
  // An empty element name makes the tag unreadable.
  if (i == 1) return {};
  while (true) {
    // `<a x="1"y="2"/>` yields no attributes, because y does not follow white space.
    const std::size_t before_space = i;
    while (i < s.size() && is_space(s[i])) ++i;
    // Parsing succeeds only when the scan lands exactly on the appended "/>".
    if (s.substr(i) == "/>") return attributes;
    if (i == before_space) return {};  // attributes are separated by white space
    const std::size_t name_begin = i;
    i = name_end(i);
    if (i == name_begin) return {};
    const std::string_view name = s.substr(name_begin, i - name_begin);
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return {};
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return {};
    const char quote = s[i];
    const auto close = s.find(quote, i + 1);
    // A value cut before its closing quote discards every attribute of the tag.
    if (close == std::string_view::npos) return {};
    const std::string_view raw = s.substr(i + 1, close - i - 1);
    i = close + 1;
    // This attribute is skipped, but the following ones are still read.
    if (raw.find('<') != std::string_view::npos) continue;  // not a valid value: left out
    auto value = resolve_entities(raw);
    // An unresolvable reference keeps the attribute with an empty value, which names_password then
    // ignores.
    std::string shown = value ? std::move(*value) : std::string();
    if (!utf8::is_valid(shown)) shown = utf8::lossy(shown);
    attributes.emplace_back(local_name(name), std::move(shown));
  }
}

bool attribute_true(std::string_view value) noexcept {
  return value == "1" || ascii::equal_ignoring_case(value, "true");
}

// ---- xlsx entries ----------------------------------------------------------------------------

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// True if any attribute with a non-empty value has a local name containing "Password" or
// "HashValue", or equal to "password". Examples are "workbookPassword" and "workbookHashValue".
bool names_password(const Attributes& attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [](const auto& attribute) {
    const std::string& name = attribute.first;
    return !attribute.second.empty() &&
           (name.find("Password") != std::string::npos ||
            name.find("HashValue") != std::string::npos || name == "password");
  });
}

// Only the first attribute with that name decides.
bool flag_set(const Attributes& attributes, std::string_view name) {
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [&](const auto& attribute) { return attribute.first == name; });
  return found != attributes.end() && attribute_true(found->second);
}

// The order matters: record() reads captures[0] as workbookProtection and captures[1] as
// fileSharing.
constexpr std::string_view workbook_tags[] = {"workbookProtection", "fileSharing"};
constexpr std::string_view sheet_tags[] = {"sheetProtection"};

bool is_workbook(std::string_view name) { return name == "xl/workbook.xml"; }
bool is_worksheet(std::string_view name) {
  // Matches names such as "xl/worksheets/sheet1.xml"; relationship parts end in ".rels" and do not
  // match.
  return name.starts_with("xl/worksheets/") && name.ends_with(".xml");
}

// The tags looked for in the entry of that name (none: it is only counted).
std::span<const std::string_view> tags_of(std::string_view name) {
  // Any other entry gets no tags, so its scan only charges the budget.
  if (is_workbook(name)) return workbook_tags;
  if (is_worksheet(name)) return sheet_tags;
  return {};
}

}  // namespace

// ---- The package, each entry expanded once -------------------------------------------------

PackageScan::PackageScan(zip_t* archive) : archive_(archive) {
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  // A negative count (an archive error) is treated as zero entries.
  scanned_.assign(entries > 0 ? static_cast<std::size_t>(entries) : 0, false);
}

std::string_view PackageScan::name(zip_uint64_t index) const {
  // The name is taken as stored. A missing name becomes "", which matches neither workbook nor
  // worksheet.
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  return name != nullptr ? name : "";
}

void PackageScan::record(zip_uint64_t index, std::vector<std::optional<std::string>> captures) {
  // The captures come from tags_of for this same name, so captures[0] and captures[1] exist for
  // the workbook, and captures[0] exists for a worksheet.
  scanned_[static_cast<std::size_t>(index)] = true;
  const std::string_view entry = name(index);
  if (is_workbook(entry)) {
    if (captures[0]) {
      const Attributes attributes = tag_attrs(*captures[0]);
      // Structure counts as protected when a password-like attribute is present or any of the
      // three lock flags is true.
      if (names_password(attributes) || flag_set(attributes, "lockStructure") ||
          flag_set(attributes, "lockWindows") || flag_set(attributes, "lockRevision")) {
        summary_.workbook_structure = true;
      }
    }
    if (captures[1]) {
      const Attributes attributes = tag_attrs(*captures[1]);
      if (names_password(attributes) || flag_set(attributes, "readOnlyRecommended")) {
        summary_.modify_password = true;
      }
    }
  }
  // A sheetProtection tag counts only when its sheet attribute is true; a tag with only a password
  // hash is not counted.
  if (is_worksheet(entry) && captures[0] && flag_set(tag_attrs(*captures[0]), "sheet")) {
    ++summary_.protected_sheet_parts;
  }
}

std::expected<void, SheetError> PackageScan::scan_rest(std::span<const zip_uint64_t> later) {
  // Expands every entry not yet scanned and not held back in `later`, charging each to the budget.
  // The first failure stops the whole scan.
  for (zip_uint64_t index = 0; index < scanned_.size(); ++index) {
    if (scanned_[static_cast<std::size_t>(index)] ||
        std::find(later.begin(), later.end(), index) != later.end()) {
      continue;
    }
    auto part = PartStream::open(*this, index);
    if (!part) return std::unexpected(part.error());
    if (auto read = part->finish(); !read) return std::unexpected(read.error());
  }
  return {};
}

std::expected<PartStream, SheetError> PartStream::open(PackageScan& scan, zip_uint64_t index) {
  // EntryInflater::open returns null for anything it does not take, and libzip then opens the
  // entry. Exactly one of file and inflater is set.
  std::unique_ptr<EntryInflater> inflater = EntryInflater::open(scan.archive_, index);
  ZipFile file(inflater ? nullptr : zip_fopen_index(scan.archive_, index, 0));
  if (!inflater && !file) {
    return std::unexpected(damaged(std::string("zip: ") + zip_strerror(scan.archive_)));
  }
  PartStream part(scan, index, std::move(file), std::move(inflater));
  // A part read again (two sheets may name one) counts against the budget again, but its
  // protections only once.
  if (!scan.scanned_[static_cast<std::size_t>(index)]) {
    part.tags_.emplace(tags_of(scan.name(index)));
  }
  return part;
}

PartStream::PartStream(PackageScan& scan, zip_uint64_t index, ZipFile file,
                       std::unique_ptr<EntryInflater> inflater)
    : scan_(&scan), index_(index), file_(std::move(file)), inflater_(std::move(inflater)) {}

std::expected<std::size_t, std::string> PartStream::expand(std::span<std::uint8_t> into) {
  if (inflater_) return inflater_->read(into);
  const zip_int64_t count = zip_fread(file_.get(), into.data(), into.size());
  if (count < 0) return std::unexpected(std::string(zip_file_strerror(file_.get())));
  return static_cast<std::size_t>(count);
}

// Both error_ and ended_ stick. At the end, the tags are finished and recorded once. Bytes are
// charged after they are expanded; a failed charge keeps the error and withholds those bytes from
// the scan and the caller.
std::expected<std::size_t, SheetError> PartStream::read(std::span<std::uint8_t> into) {
  if (!error_ && !ended_) {
    const auto count = expand(into);
    if (!count) {
      error_ = damaged("compressed data: " + count.error());
    } else if (*count == 0) {
      ended_ = true;
      if (tags_) scan_->record(index_, std::move(*tags_).finish());
      tags_.reset();
    } else if (auto charged = charge(scan_->budget_, *count); !charged) {
      error_ = charged.error();
    } else {
      if (tags_) tags_->feed(as_text(ByteView(into).first(*count)));
      return *count;
    }
  }
  // After the end, every further call answers 0.
  if (error_) return std::unexpected(*error_);
  return 0;
}

std::expected<ByteView, SheetError> PartStream::next() {
  // The buffer is allocated on the first call, so callers who use only read() never pay for it.
  // The view returned is overwritten by the next call.
  if (buffer_.empty()) buffer_.resize(part_piece_size);
  const auto count = read(buffer_);
  if (!count) return std::unexpected(count.error());
  return ByteView(buffer_).first(*count);
}

// Drains the part through next(), so every remaining byte is charged and scanned.
std::expected<void, SheetError> PartStream::finish() { return read_to_end(*this); }

// ---- BIFF records ----------------------------------------------------------------------------

std::expected<ProtectionSummary, SheetError> scan_biff(ByteView stream) {
  constexpr std::uint16_t globals = 0x0005;
  constexpr std::uint16_t worksheet = 0x0010;

  ProtectionSummary summary;
  std::vector<std::uint16_t> substreams;
  ByteReader reader(stream);
  // Each record starts with a 4-byte header: type then length, both little-endian. Both reads
  // succeed because 4 bytes remain. A shorter trailing rest ends the walk without an error.
  while (reader.remaining() >= 4) {
    const std::uint16_t type = *reader.u16le();
    const std::uint16_t length = *reader.u16le();
    const auto data = reader.take(length);
    // A record whose length runs past the end of the stream is reported as damaged.
    if (!data) return std::unexpected(damaged("truncated record"));
    ByteReader fields(*data);
    // These are the first two 16-bit fields of the record body. Either is absent when the record
    // is too short to hold it.
    const std::optional<std::uint16_t> value = fields.u16le();
    const std::optional<std::uint16_t> second = fields.u16le();
    // substreams is a stack of BOF types; top is the innermost open substream, or 0 outside any.
    const std::uint16_t top = substreams.empty() ? 0 : substreams.back();
    const bool set = value && *value != 0;

    switch (type) {
      case 0x0809:  // BOF
        // The second BOF field is the substream type compared with globals and worksheet. A nested
        // BOF opens its own level.
        substreams.push_back(second.value_or(0));
        break;
      case 0x000A:  // EOF
        // An EOF with no open substream is ignored.
        if (!substreams.empty()) substreams.pop_back();
        break;
      case 0x002F:  // FILEPASS
        // FILEPASS ends the walk wherever it appears, and nothing found so far is returned.
        return std::unexpected(
            SheetError{SheetError::Kind::UnsupportedEncryption, std::string(xls_encryption)});
      case 0x0012:  // PROTECT
        // PROTECT counts only inside the globals or a worksheet substream, and only with a nonzero
        // first field.
        if (top == globals && set) summary.workbook_structure = true;
        if (top == worksheet && set) ++summary.protected_sheet_parts;
        break;
      case 0x0013:  // PASSWORD
      case 0x0019:  // WINDOWPROTECT
        if (top == globals && set) summary.workbook_structure = true;
        break;
      case 0x005B:  // FILESHARING
        // A nonzero value in either of the first two fields is enough.
        if (set || (second && *second != 0)) summary.modify_password = true;
        break;
      case 0x0086:  // WRITEPROT
        // WRITEPROT counts by its presence alone; its content is not read.
        summary.modify_password = true;
        break;
      default:
        break;
    }
  }
  return summary;
}

}  // namespace ashvelins::sheet
