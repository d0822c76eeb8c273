// Signatures carried inside the manifest they sign.
#include "update/signed_manifest.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json_text.h"
#include "base/text.h"

namespace lorv {
namespace {

const std::string MANIFEST =
    "{\n  \"url\": \"https://cdn.example.org/c/\",\n  \"version\": 7,\n"
    "  \"files\": [\n    [\"a.bin\", \"900150983cd24fb0d6963f7d28e17f72\", 3]\n  ]\n}\n";

bool verifies(const InlineSignatures& found, const SigningKey& key) {
    const StoreKeys keys({key.public_key()});
    for (const auto& signature : found.signatures)
        if (keys.verify(found.message, signature)) return true;
    return false;
}

TEST(SignedManifest, EachKeySignsTheManifestWithoutItsSignaturesAndEveryReaderStillReadsIt) {
    const auto old_key = SigningKey::generate();
    const auto new_key = SigningKey::generate();
    const auto signed_text = sign_inline(MANIFEST, {old_key, new_key});

    const auto found = read_inline_signatures(signed_text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message, MANIFEST);  // the tool's own text is signed byte for byte
    ASSERT_EQ(found->signatures.size(), 2u);
    EXPECT_TRUE(verifies(*found, old_key));
    EXPECT_TRUE(verifies(*found, new_key));
    EXPECT_FALSE(verifies(*found, SigningKey::generate()));

    // A reader that ignores signatures sees the same members and one more.
    const auto whole = parse_json(signed_text);
    EXPECT_EQ(whole.at("version"), 7);
    ASSERT_EQ(whole.at("signatures").size(), 2u);
    EXPECT_EQ(whole.at("signatures")[0].at("key"), base64_encode(old_key.public_key()));
}

TEST(SignedManifest, AManifestChangedAnywhereAfterSigningNoLongerVerifies) {
    const auto key = SigningKey::generate();
    const auto signed_text = sign_inline(MANIFEST, {key});
    const auto list_at = signed_text.find(SIGNATURES_MARK);

    // Every byte of the signed part matters.
    for (const auto at : {std::size_t{0}, signed_text.find("7"), list_at - 1}) {
        auto changed = signed_text;
        changed[at] = changed[at] == 'x' ? 'y' : 'x';
        const auto found = read_inline_signatures(changed);
        ASSERT_TRUE(found);
        EXPECT_FALSE(verifies(*found, key)) << "changed at " << at;
    }
    // Members added after the signatures are never read as part of what was signed.
    auto appended = signed_text;
    appended.insert(appended.rfind('}'), ", \"url\": \"https://evil.example/\"");
    ASSERT_TRUE(read_inline_signatures(appended));
    EXPECT_TRUE(read_inline_signatures(appended)->signatures.empty());
    // A second list of signatures only moves where the signed part would end.
    const auto found = read_inline_signatures(signed_text.substr(0, signed_text.size() - 3) +
                                              std::string(SIGNATURES_MARK) + "[]\n}\n");
    ASSERT_TRUE(found);
    EXPECT_FALSE(verifies(*found, key));
}

TEST(SignedManifest, TextsWithoutSignaturesOrWithUnreadableOnes) {
    EXPECT_FALSE(read_inline_signatures(MANIFEST));
    for (const auto* list : {"nope", "{}", "[1, {\"signature\": 5}, {\"signature\": \"QUJD\"}]"}) {
        const auto found = read_inline_signatures(MANIFEST.substr(0, MANIFEST.size() - 3) +
                                                  std::string(SIGNATURES_MARK) + list + "\n}\n");
        ASSERT_TRUE(found) << list;
        EXPECT_TRUE(found->signatures.empty()) << list;
    }
    const auto key = SigningKey::generate();
    for (const auto* not_a_manifest : {"", "[1, 2]", "{}", "{\"url\": 1"})
        EXPECT_THROW(sign_inline(not_a_manifest, {key}), Error) << not_a_manifest;
    EXPECT_THROW(sign_inline(sign_inline(MANIFEST, {key}), {key}), Error);
}

}  // namespace
}  // namespace lorv
