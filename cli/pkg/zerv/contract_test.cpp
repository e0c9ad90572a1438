/*
 * Pins the endpoint catalogue so that an unintended change to a route shows up. Records are turned
 * into JSON lines, joined in catalogue order and hashed with SHA-256, once for the whole catalogue
 * and once per area; a mismatch writes the dump to disk for comparison. Other tests check totals,
 * path templates, rules between the fields of a record, and the prefix and concat helpers. Places
 * count from 1 throughout the tables, while endpoints() is indexed from 0, so a deliberate change
 * usually means updating counts, ranges and fingerprints together.
 */
#include "cli/pkg/zerv/contract.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace zerv {
namespace {

// One line of the canonical dump: the 13 fields in declaration order as a compact JSON array.
std::string canonicalLine(const Endpoint& e) {
    nlohmann::json line = nlohmann::json::array();
    // The order of these calls is part of the fingerprint: swapping two of them changes the hash
    // of the entire catalogue though no record changed.
    line.push_back(e.Method);
    line.push_back(e.Path);
    line.push_back(e.Query);
    line.push_back(e.Request);
    line.push_back(e.Response);
    line.push_back(e.Status);
    line.push_back(e.Sources);
    line.push_back(e.NotInSpec);
    line.push_back(e.Capabilities);
    line.push_back(e.Optional);
    line.push_back(e.Permission);
    line.push_back(e.FreeForm);
    line.push_back(e.RawBody);
    // dump() without an indent gives compact text, and the newline separates records so that the
    // dump can be compared line by line.
    return line.dump() + "\n";
}

// Both ends are inclusive and start at 1: 70 to 94 gives 25 lines, from indexes 69 to 93. Passing
// 0 as first would wrap the unsigned index, and the caller has to keep last within the catalogue.
std::string canonicalDump(std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t i = first; i <= last; ++i) {
        out += canonicalLine(endpoints()[i - 1]);
    }
    return out;
}

std::string sha256Hex(const std::string& data) {
    // Room for the largest digest the library supports. SHA-256 fills 32 bytes and reports that in
    // size, so the result has 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // string.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), 1);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, then low half: the byte 0xaf becomes "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

// Uses the directory named by ZERV_BUILD_DIR if the variable is set, else the system's temporary
// directory.
std::filesystem::path dumpFile(const std::string& name) {
    const char* build = std::getenv("ZERV_BUILD_DIR");
    std::filesystem::path dir = build != nullptr ? std::filesystem::path(build)
                                                 : std::filesystem::temp_directory_path();
    return dir / name;
}

std::string writeDump(const std::string& name, const std::string& dump) {
    std::filesystem::path path = dumpFile(name);
    // The temporary stream is closed at the end of this statement, so the file is flushed before
    // its path is reported. Binary mode keeps newlines as they are, so the file matches the hashed
    // bytes.
    std::ofstream(path, std::ios::binary) << dump;
    return path.string();
}

TEST(EndpointCatalogue, FingerprintOfTheWholeCatalogue) {
    ASSERT_EQ(endpoints().size(), 499u);
    const std::string dump = canonicalDump(1, endpoints().size());
    // The first line is compared as plain text, which shows a change in the line format more
    // readily than a hash does.
    EXPECT_EQ(dump.substr(0, dump.find('\n') + 1),
              "[\"GET\",\"/version\",[],[],[\"version\"],200,[\"routes/api\"],true,[],false,\"\",[],false]\n");
    EXPECT_EQ(dump.size(), 330114u);
    const std::string sum = sha256Hex(dump);
    if (sum != "af25396aa61334bdbef94d36a6bec88e06df977d4fc4e7b14b035e3cbe9d68ef") {
        ADD_FAILURE() << "catalogue fingerprint " << sum << " differs; dump written to "
                      << writeDump("endpoint_catalogue.txt", dump);
    }
}

TEST(EndpointCatalogue, FingerprintOfEachArea) {
    struct Area {
        const char* name;
        std::size_t first;
        std::size_t last;
        const char* sum;
    };
    // Ranges must join up without gaps and cover 1 to 499. Lines do not contain their place, so
    // adding a route to one area changes that area's sum, but the later rows need just their
    // ranges shifted.
    static constexpr Area areas[] = {
        {"contract", 1, 35, "ef46a4e9f724bd4b"},
        {"contract_admin", 36, 69, "0493e9c031958b61"},
        {"contract_api_product", 70, 94, "f36fea7b46478ab8"},
        {"contract_audit", 95, 99, "56b87107993d77c3"},
        {"contract_billing", 100, 102, "79661dc57eda56fa"},
        {"contract_bindings", 103, 120, "8d11ad4e0e17d265"},
        {"contract_branding", 121, 124, "eb9beb348d6d9354"},
        {"contract_environments", 125, 140, "12e5951f949cd519"},
        {"contract_git", 141, 154, "f55d74cf08a08b73"},
        {"contract_global", 155, 165, "1da8f1708c7a413a"},
        {"contract_images", 166, 174, "587136b390bdce7c"},
        {"contract_mcp", 175, 186, "c0df36e31e0b4f09"},
        {"contract_models", 187, 220, "78e6e2d702b6140e"},
        {"contract_network", 221, 224, "18b23379d6b0245e"},
        {"contract_observability", 225, 264, "7dc93868249b6928"},
        {"contract_org_transfer", 265, 277, "a521bdfc56cfe5e0"},
        {"contract_private_connections", 278, 281, "24516ec9ff3464c1"},
        {"contract_rbac", 282, 305, "827c113e6b92b117"},
        {"contract_regions", 306, 362, "13b3cab0ef1ba8ff"},
        {"contract_rightsizing", 363, 366, "ced3209c323329fb"},
        {"contract_rollouts", 367, 373, "72c9b3c31b230bc7"},
        {"contract_runtime_patches", 374, 378, "d0a59bd7f91436f8"},
        {"contract_runtime_sources", 379, 387, "3a8e4481c7540451"},
        {"contract_runtimes", 388, 397, "1e7a76c6e406ca63"},
        {"contract_sandbox (first initialiser)", 398, 411, "7ff7a34679c61997"},
        {"contract_sandbox (second initialiser)", 412, 436, "cb261fb9d2b6db66"},
        {"contract_secrets", 437, 451, "69809e0da3097cb7"},
        {"contract_security", 452, 461, "30d70f1e33c7e48c"},
        {"contract_triggers", 462, 476, "c9523ab4f88dae92"},
        {"contract_workflows", 477, 499, "1ee509e8fa2f63c2"},
    };
    ASSERT_EQ(endpoints().size(), 499u);
    std::size_t next = 1;
    for (const Area& area : areas) {
        EXPECT_EQ(area.first, next) << area.name;
        next = area.last + 1;
        const std::string dump = canonicalDump(area.first, area.last);
        // The table holds the first 16 of the 64 hex digits.
        const std::string sum = sha256Hex(dump).substr(0, 16);
        if (sum != area.sum) {
            // Cuts the name at its first space, so "contract_sandbox (first initialiser)" becomes
            // "contract_sandbox". Without a space, find returns npos and the full name stays.
            std::string file = std::string(area.name).substr(0, std::string(area.name).find(' '));
            // Both sandbox rows shorten to the same name, so the second gets a suffix to keep its
            // dump from overwriting the first. The number is that row's first place and must move
            // with it.
            if (area.first == 412) {
                file += "_2";
            }
            ADD_FAILURE() << area.name << " (places " << area.first << "-" << area.last << ") fingerprint " << sum
                          << " differs; dump written to " << writeDump("endpoint_" + file + ".txt", dump);
        }
    }
    EXPECT_EQ(next, 500u);
}

TEST(EndpointCatalogue, LandmarksAndCounts) {
    const auto& all = endpoints();
    ASSERT_EQ(all.size(), 499u);
    // Takes a place counted from 1 and returns text such as "GET /version".
    auto route = [&](std::size_t place) { return all[place - 1].Method + " " + all[place - 1].Path; };
    EXPECT_EQ(route(1), "GET /version");
    EXPECT_EQ(route(35), "GET /knative-regions/{region}");
    EXPECT_EQ(route(36), "GET /observability/regions/{knativeRegion}/tracing");
    EXPECT_EQ(route(499), "GET /events/{event}");

    std::map<std::string, int> methods;
    std::map<int, int> statuses;
    int optional = 0, rawBody = 0, notInSpec = 0, noPermission = 0, noSources = 0;
    int withCapabilities = 0, withFreeForm = 0;
    std::set<std::string> sources, permissions, placeholders;
    for (const Endpoint& e : all) {
        // A bool adds 0 or 1, so these sums count the records for which the condition holds.
        withCapabilities += !e.Capabilities.empty();
        withFreeForm += !e.FreeForm.empty();
        sources.insert(e.Sources.begin(), e.Sources.end());
        if (!e.Permission.empty()) {
            permissions.insert(e.Permission);
        }
        // Collects each placeholder with its braces, such as "{project}", and resumes the search
        // one character past the last opening brace, so paths with several are covered.
        for (std::size_t open = e.Path.find('{'); open != std::string::npos; open = e.Path.find('{', open + 1)) {
            placeholders.insert(e.Path.substr(open, e.Path.find('}', open) - open + 1));
        }
        ++methods[e.Method];
        ++statuses[e.Status];
        optional += e.Optional;
        rawBody += e.RawBody;
        notInSpec += e.NotInSpec;
        noPermission += e.Permission.empty();
        noSources += e.Sources.empty();
    }
    // The method counts add up to 499, as do the status counts below, so a new route alters one
    // number in each.
    EXPECT_EQ(methods, (std::map<std::string, int>{
                           {"DELETE", 66}, {"GET", 202}, {"PATCH", 17}, {"POST", 157}, {"PUT", 57}}));
    EXPECT_EQ(statuses, (std::map<int, int>{{200, 383}, {201, 41}, {202, 48}, {204, 27}}));
    EXPECT_EQ(optional, 162);
    EXPECT_EQ(rawBody, 5);
    EXPECT_EQ(notInSpec, 1);
    EXPECT_EQ(noPermission, 43);
    EXPECT_EQ(noSources, 106);
    EXPECT_EQ(withCapabilities, 37);
    EXPECT_EQ(withFreeForm, 41);
    EXPECT_EQ(sources.size(), 227u);
    EXPECT_EQ(permissions.size(), 81u);
    EXPECT_EQ(placeholders.size(), 56u);
}

TEST(EndpointCatalogue, TemplatesAreWellFormedAndUnique) {
    static const RE2 literal("[a-z0-9-]+");
    static const RE2 placeholderName(R"(\{[A-Za-z]+\})");
    std::set<std::pair<std::string, std::string>> seen;
    std::map<int, int> byPlaceholders;
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.Method + " " + e.Path);
        EXPECT_FALSE(e.Path.empty());
        // EXPECT lets the test go on after a failure, and front() must not be called on an empty
        // string.
        if (e.Path.empty()) continue;
        EXPECT_EQ(e.Path.front(), '/');
        std::string shape;  // the template with placeholder names dropped
        int placeholders = 0;
        std::size_t start = 1;
        // The bound includes size() so that a trailing slash yields one last empty segment, which
        // then fails the pattern check instead of passing unseen.
        while (start <= e.Path.size()) {
            std::size_t end = std::min(e.Path.find('/', start), e.Path.size());
            const std::string segment = e.Path.substr(start, end - start);
            if (RE2::FullMatch(segment, placeholderPattern())) {
                EXPECT_TRUE(RE2::FullMatch(segment, placeholderName)) << segment;
                ++placeholders;
                // Dropping the name makes "/projects/{project}" and "/projects/{id}" the same
                // shape, so two routes that differ just in a placeholder's name count as a repeat
                // when the method matches.
                shape += "/{}";
            } else {
                EXPECT_TRUE(RE2::FullMatch(segment, literal)) << segment;
                shape += "/" + segment;
            }
            start = end + 1;
        }
        ++byPlaceholders[placeholders];
        EXPECT_TRUE(seen.emplace(e.Method, shape).second) << "route occurs twice";
    }
    EXPECT_EQ(byPlaceholders, (std::map<int, int>{{0, 112}, {1, 299}, {2, 84}, {3, 4}}));
}

TEST(EndpointCatalogue, RecordRules) {
    // Accepts "@platform", one dotted name, or two joined by "|" or "+", such as
    // "runtimes.manage|runtimes.use_custom".
    static const RE2 permission(R"(@platform|[a-z_.]+\.[a-z_]+([|+][a-z_.]+\.[a-z_]+)?)");
    static const RE2 statusKey(R"((\d{3}):.+)");
    int statusKeys = 0;
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.Method + " " + e.Path);
        if (e.Method == "GET" || e.Method == "PUT" || e.Method == "PATCH") {
            EXPECT_EQ(e.Status, 200);
        } else if (e.Method == "POST") {
            EXPECT_TRUE(e.Status == 200 || e.Status == 201 || e.Status == 202) << e.Status;
        } else {
            EXPECT_TRUE(e.Status == 200 || e.Status == 202 || e.Status == 204) << e.Status;
        }
        if (e.Status == 204) {
            EXPECT_TRUE(e.Response.empty());
        }
        if (e.RawBody) {
            EXPECT_EQ(e.Method, "PUT");
            EXPECT_TRUE(e.Request.empty());
        }
        if (!e.Permission.empty()) {
            EXPECT_TRUE(RE2::FullMatch(e.Permission, permission)) << e.Permission;
        }
        for (const std::string& q : e.Query) {
            EXPECT_EQ(q.find_first_of(".[]"), std::string::npos) << q;
        }
        // Pointers let one loop visit the four lists without copying them.
        for (const Keys* list : {&e.Request, &e.Response, &e.Capabilities, &e.FreeForm}) {
            for (const std::string& key : *list) {
                EXPECT_FALSE(key.empty());
                EXPECT_FALSE(key.ends_with("[]") || key.ends_with(".")) << key;
            }
        }
        for (const std::string& key : e.Response) {
            int status = 0;
            // A key such as "202:migration.id" matches and yields 202; a plain key does not match
            // and is skipped.
            if (RE2::FullMatch(key, statusKey, &status)) {
                ++statusKeys;
                EXPECT_TRUE(status == 202 || status == 502) << key;
            }
        }
        // A capability key must not also be a plain request or response key of the same record.
        for (const std::string& key : e.Capabilities) {
            EXPECT_EQ(std::count(e.Request.begin(), e.Request.end(), key), 0) << key;
            EXPECT_EQ(std::count(e.Response.begin(), e.Response.end(), key), 0) << key;
        }
        for (const std::string& key : e.FreeForm) {
            EXPECT_NE(std::find(e.Request.begin(), e.Request.end(), key), e.Request.end()) << key;
        }
    }
    // Fifteen of these come from the runtime routes: ten "202:" keys on pin and five "502:" keys
    // on sync.
    EXPECT_EQ(statusKeys, 18);
}

TEST(EndpointCatalogue, PrefixAndConcat) {
    EXPECT_TRUE(prefix("data.", Keys{}).empty());
    const Keys base{"id", "name"};
    EXPECT_EQ(prefix("data[].", base), (Keys{"data[].id", "data[].name"}));
    EXPECT_EQ(base, (Keys{"id", "name"}));
    EXPECT_EQ(prefix("", base), base);
    // concat keeps order and repeats, so "name" stays twice.
    EXPECT_EQ(concat(base, Keys{}, Keys{"name", "slug"}), (Keys{"id", "name", "name", "slug"}));
    EXPECT_TRUE(concat().empty());

    // Lists built from shared field lists keep repeated keys: POST /projects names "placement" twice.
    const Endpoint& create = endpoints()[10];
    ASSERT_EQ(create.Method + " " + create.Path, "POST /projects");
    // Stops the test before indexes 5 and 8 are read if the list has a different length.
    ASSERT_EQ(create.Capabilities.size(), 16u);
    EXPECT_EQ(create.Capabilities[5], "placement");
    EXPECT_EQ(create.Capabilities[8], "placement");
    // Sixteen keys with one repeat leave 15 distinct ones.
    EXPECT_EQ(std::set<std::string>(create.Capabilities.begin(), create.Capabilities.end()).size(), 15u);
}

}  // namespace
}  // namespace zerv
