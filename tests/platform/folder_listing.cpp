/*
 * Walks one find handle from first entry to close; a failed check is recorded, but the entries are
 * still returned.
 */
#include "tests/platform/folder_listing.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

Entries ListFolder(const std::string& pattern, uint32_t* error) {
  Entries entries;
  platform::FindData data;
  platform::Handle listing = platform::find_first_file(pattern.c_str(), &data);
  if (listing == platform::kInvalidHandle) {
    // Left untouched when the listing succeeds.
    if (error != nullptr) *error = platform::last_error();
    return entries;
  }
  // `data` already holds the first entry, so it is stored before advancing.
  do entries.emplace_back(data.file_name, data.attributes);
  while (platform::find_next_file(listing, &data));
  EXPECT_EQ(platform::last_error(), platform::kErrorNoMoreFiles);
  EXPECT_FALSE(platform::find_next_file(listing, &data));  // and stays at the end
  EXPECT_TRUE(platform::find_close(listing));
  // Asked before a new handle could reuse the closed value.
  EXPECT_FALSE(platform::find_next_file(listing, &data));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  return entries;
}
