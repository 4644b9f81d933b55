#pragma once

// The check that a workbook's shared strings outlive the reader in the sheets that show them,
// for the .xls and .xlsx tests alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "core/sheet.hpp"
#include "test_support/release_recorder.hpp"

namespace ashvelins::testing {

// `kept` shows `text` from the shared strings in its cell (0, 0). Once `drop_the_rest` has
// dropped every other sheet, no buffer that held the text has gone back; with `kept`, one
// goes, wiped.
inline void expect_shared_text_goes_with(std::optional<sheet::Sheet>& kept, std::string_view text,
                                         const std::function<void()>& drop_the_rest) {
  const auto held_the_text = [&](const ReleaseRecorder::Release& release) {
    return release.wiped >= text.size();
  };
  ReleaseRecorder recorder;
  drop_the_rest();
  EXPECT_EQ(kept->cell(0, 0), text);
  ASSERT_EQ(std::count_if(recorder.releases().begin(), recorder.releases().end(), held_the_text),
            0);
  kept.reset();
  recorder.stop();
  EXPECT_EQ(std::count_if(recorder.releases().begin(), recorder.releases().end(), held_the_text),
            1);
  EXPECT_TRUE(recorder.all_zeroed());
}

}  // namespace ashvelins::testing
