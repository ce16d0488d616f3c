#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "shell/access_control.h"

namespace app {
namespace {

TEST(PageCsp, EightDirectivesInOrder) {
  EXPECT_EQ(page_csp(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; "
            "connect-src 'self' shellipc: http://shellipc.localhost; object-src 'none'; "
            "base-uri 'self'");
}

TEST(BuildAppContext, FixedValues) {
  shell::AssetTable assets;
  static const uint8_t kStream[] = {0x06};
  assets.entries.emplace("/x", kStream);
  assets.script_hashes = {"'sha256-x'"};
  shell::AppContext ctx = build_app_context(std::move(assets));

  EXPECT_EQ(ctx.config.product_name, "tamblix-cli-windows");
  EXPECT_EQ(ctx.config.app_version, "1.32.5-beta.5");
  EXPECT_EQ(ctx.config.app_identifier, "com.tamblix.cli.windows");
  EXPECT_EQ(ctx.config.page_csp, page_csp());
  EXPECT_TRUE(ctx.config.global_page_api);
  EXPECT_EQ(ctx.config.frontend_dir, "../ui");
  EXPECT_TRUE(ctx.config.bundle_active);
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));

  ASSERT_TRUE(ctx.assets);
  EXPECT_EQ(ctx.assets->entries.size(), 1u);
  EXPECT_EQ(ctx.assets->script_hashes, std::vector<std::string>{"'sha256-x'"});

  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
  EXPECT_FALSE(ctx.app_icon);

  EXPECT_EQ(ctx.package.name, "tamblix-cli-windows");
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 32u);
  EXPECT_EQ(ctx.package.version.patch, 5u);
  EXPECT_EQ(ctx.package.version.pre_release, "beta.5");
  EXPECT_EQ(ctx.package.version.build_metadata, "");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "");
  EXPECT_EQ(ctx.package.package_name, "tamblix-terminal");

  ASSERT_TRUE(ctx.page_permissions);
  EXPECT_EQ(ctx.page_permissions->allowed().size(), 94u);
  ASSERT_TRUE(ctx.global_api_scripts);
  ASSERT_EQ(ctx.global_api_scripts->size(), 1u);
  EXPECT_FALSE(ctx.global_api_scripts->front().empty());
}

TEST(BuildAppContext, IconAtTheToolkitSize) {
  shell::AppContext ctx = build_app_context({}, 48, 48);
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 48u);
  shell::AppContext fallback = build_app_context({}, 0, -1);
  ASSERT_TRUE(fallback.default_window_icon);
  EXPECT_EQ(fallback.default_window_icon->width, 32u);
  EXPECT_EQ(fallback.default_window_icon->height, 32u);
}

TEST(ParseSemanticVersion, ValidAndInvalid) {
  struct Good {
    std::string_view text;
    uint64_t major, minor, patch;
    std::string_view pre, build;
  };
  const Good good[] = {
      {"1.32.5-beta.5", 1, 32, 5, "beta.5", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30+build.7", 10, 20, 30, "", "build.7"},
      {"1.0.0-rc-1+001", 1, 0, 0, "rc-1", "001"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const Good& g : good) {
    auto v = parse_semantic_version(g.text);
    ASSERT_TRUE(v) << g.text << ": " << v.error();
    EXPECT_EQ(v->major, g.major) << g.text;
    EXPECT_EQ(v->minor, g.minor) << g.text;
    EXPECT_EQ(v->patch, g.patch) << g.text;
    EXPECT_EQ(v->pre_release, g.pre) << g.text;
    EXPECT_EQ(v->build_metadata, g.build) << g.text;
  }
  for (std::string_view bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-beta..5", "1.2.3-beta.05",
        "1.2.3-be ta", "v1.2.3", "1.2.x", "18446744073709551616.0.0", "1.-2.3", " 1.2.3"}) {
    auto v = parse_semantic_version(bad);
    EXPECT_FALSE(v) << bad;
    if (!v) {
      EXPECT_NE(v.error().find(bad), std::string::npos) << v.error();
    }
  }
}

}  // namespace
}  // namespace app
