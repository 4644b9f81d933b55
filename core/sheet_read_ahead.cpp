// A package part expanded a few pieces ahead of its parse, on a thread beside the parser's.

#include <array>
#include <condition_variable>
#include <mutex>

#include "base/beside.hpp"
#include "core/sheet_internal.hpp"

namespace ashvelins::sheet {

// The pieces in flight: the reader fills slots in turn, the parser hands each back once
// parsed. Piece n lives in slot n % slots.size() from its reading until its handing back.
struct PartReadAhead::Pieces {
  explicit Pieces(PartStream part) : stream(std::move(part)) {}

  void read_ahead(const std::stop_token& stop) {
    for (std::size_t n = 0;; ++n) {
      {
        std::unique_lock lock(mutex);
        if (!handed_back.wait(lock, stop, [&] { return n - parsed < slots.size(); })) return;
      }
      SecretBytes& slot = slots[n % slots.size()];
      if (slot.empty()) slot.resize(part_piece_size);
      const auto count = stream.read(slot);
      {
        const std::lock_guard lock(mutex);
        if (!count) {
          error = count.error();
        } else if (*count == 0) {
          ended = true;
        } else {
          sizes[n % slots.size()] = *count;
          read = n + 1;
        }
      }
      ready.notify_one();
      if (!count || *count == 0) return;
    }
  }

  static constexpr std::size_t slot_count = 4;

  PartStream stream;  // the reader's alone while it runs
  std::array<SecretBytes, slot_count> slots;
  std::array<std::size_t, slot_count> sizes{};
  std::mutex mutex;
  std::condition_variable_any ready, handed_back;
  std::size_t read = 0;    // pieces read
  std::size_t parsed = 0;  // pieces handed back
  bool holding = false;    // the parser holds piece `parsed`
  std::optional<SheetError> error;
  bool ended = false;
};

PartReadAhead::PartReadAhead(PartStream stream)
    : pieces_(std::make_unique<Pieces>(std::move(stream))),
      reader_(try_start_beside(
          [pieces = pieces_.get()](const std::stop_token& stop) { pieces->read_ahead(stop); })) {}

PartReadAhead::~PartReadAhead() = default;

std::expected<ByteView, SheetError> PartReadAhead::next() {
  if (!reader_.joinable()) return pieces_->stream.next();  // no thread: in place
  return next_ahead();
}

std::expected<ByteView, SheetError> PartReadAhead::next_ahead() {
  Pieces& pieces = *pieces_;
  std::unique_lock lock(pieces.mutex);
  if (pieces.holding) {
    pieces.holding = false;
    ++pieces.parsed;
    pieces.handed_back.notify_one();
  }
  pieces.ready.wait(lock,
                    [&] { return pieces.read > pieces.parsed || pieces.error || pieces.ended; });
  if (pieces.read > pieces.parsed) {
    pieces.holding = true;
    const std::size_t slot = pieces.parsed % pieces.slots.size();
    return ByteView(pieces.slots[slot]).first(pieces.sizes[slot]);
  }
  if (pieces.error) return std::unexpected(*pieces.error);
  return ByteView();
}

std::expected<void, SheetError> PartReadAhead::finish() { return read_to_end(*this); }

}  // namespace ashvelins::sheet
