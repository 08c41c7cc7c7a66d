/*
 * Checks that a hosted session's metadata survives being written as JSON text and read back, and
 * which texts the reader accepts. Both tests start from the same sample: one goes through encode
 * and parse, the other joins texts by hand so that fields can be null, unknown, repeated or left
 * out.
 */
#include "host/core/hosted_meta.hpp"

#include <gtest/gtest.h>

namespace {

core::HostedMeta sample() {
  core::HostedMeta meta;
  meta.session.id = "s1";
  meta.session.project_id = "p1";
  meta.session.title = "sh";
  meta.session.cwd = "/tmp";
  meta.session.shell_id = "sh";
  meta.session.status = "running";
  meta.session.created_at = "2026-01-02T03:04:05+00:00";
  meta.project.id = "p1";
  meta.project.name = "tmp";
  meta.project.path = "/tmp";
  return meta;
}

TEST(HostedMeta, WritesTheTabPlaceOnlyWhenKnown) {
  auto meta = sample();
  const std::string text = meta.encode();
  EXPECT_EQ(text.find("tab_index"), std::string::npos);
  // With position 0, rfind can match only at the very start, so this checks that the session is
  // the first key.
  EXPECT_EQ(text.rfind("{\"session\":", 0), 0u);
  meta.tab_index = 2;
  meta.selected = true;
  auto back = core::HostedMeta::parse(meta.encode());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->tab_index, 2u);
  EXPECT_TRUE(back->selected);
  EXPECT_EQ(back->session, meta.session);
  EXPECT_EQ(back->project, meta.project);
}

TEST(HostedMeta, ReadsDefaultsAndRefusesRepeats) {
  const auto meta = sample();
  const std::string session = codec::to_text(meta.session);
  const std::string project = codec::to_text(meta.project);
  // A null tab_index reads the same as an absent one, and an unknown key does not fail the parse.
  auto plain = core::HostedMeta::parse("{\"session\":" + session + ",\"project\":" + project +
                                       ",\"tab_index\":null,\"other\":1}");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->look_here);
  EXPECT_FALSE(plain->tab_index);
  EXPECT_FALSE(plain->selected);
  // The two session values are identical, so it is the repeated key itself that is refused.
  EXPECT_FALSE(core::HostedMeta::parse("{\"session\":" + session + ",\"session\":" + session +
                                       ",\"project\":" + project + "}"));
  EXPECT_FALSE(core::HostedMeta::parse("{\"project\":" + project + "}"));
  EXPECT_FALSE(core::HostedMeta::parse(""));
}

}  // namespace
