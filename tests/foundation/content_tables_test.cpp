#include <gtest/gtest.h>

#include "content_tables.h"
#include "embedded_shaders.h"

TEST(EmbeddedShaders, EverySnippetEndsWithANewline) {
  for (int i = 0; i < shaders::kSnippetCount; ++i) {
    std::string text = shaders::kSnippets[i];
    ASSERT_FALSE(text.empty()) << "snippet " << i;
    EXPECT_EQ(text.back(), '\n') << "snippet " << i;
  }
}
