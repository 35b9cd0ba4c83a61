// The revocation record's text and the decision a shop makes from revocations.
#include <gtest/gtest.h>

#include "revocation_decision.h"
#include "revocation_record.h"

using namespace zul;

TEST(RevocationRecord, WhatIsWrittenReadsBackAndCrLfAndUnknownLinesAreRead) {
    const RevocationRecord record{"1.2.3.5/client.rar", "1.2.3.4", 7};
    EXPECT_EQ(parseRevocationRecord(writeRevocationRecord(record)), record);
    EXPECT_EQ(record.version(), "1.2.3.5");
    // A later minor format is read, with CRLF and an unknown reason line. A replacement older than
    // the revoked version (1.2.3.5.1 for 1.2.3.5.2) is accepted.
    const RevocationRecord small = parseRevocationRecord(
        "ZulUpdate-Revocation\t1.2\r\nreason\tcrash\r\npath\t1.2.3.5.2/x.rar\r\n"
        "replacement\t1.2.3.5.1\r\nserial\t1\r\n");
    EXPECT_EQ(small.version(), "1.2.3.5.2");
}

// The path must be exactly one version folder and one file name. The replacement must be a version
// other than the revoked one, and the serial must be present and a positive whole number.
TEST(RevocationRecord, MalformedRecordsAreRefused) {
    const std::string head = "ZulUpdate-Revocation\t1\n";
    const std::string rest = "replacement\t1.2.3.4\nserial\t1\n";
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a release record", "ZulUpdate-Release\t1\npath\t1.2.3.5/client.rar\n" + rest},
        {"another major format", "ZulUpdate-Revocation\t2\npath\t1.2.3.5/client.rar\n" + rest},
        {"no path", head + rest},
        {"repeated path", head + "path\t1.2.3.5/a.rar\npath\t1.2.3.5/a.rar\n" + rest},
        {"path outside a version", head + "path\tclient.rar\n" + rest},
        {"path deeper than a package", head + "path\t1.2.3.5/x/client.rar\n" + rest},
        {"path climbing out", head + "path\t../1.2.3.5/client.rar\n" + rest},
        {"folder not a version", head + "path\tlatest/client.rar\n" + rest},
        {"replacement no version", head + "path\t1.2.3.5/a.rar\nreplacement\tlatest\nserial\t1\n"},
        {"replacement is the version",
         head + "path\t1.2.3.5/a.rar\nreplacement\t1.2.3.5\nserial\t1\n"},
        {"serial zero", head + "path\t1.2.3.5/a.rar\nreplacement\t1.2.3.4\nserial\t0\n"},
        {"serial not a number", head + "path\t1.2.3.5/a.rar\nreplacement\t1.2.3.4\nserial\t1x\n"},
        {"no serial", head + "path\t1.2.3.5/a.rar\nreplacement\t1.2.3.4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(parseRevocationRecord(c.text), RevocationRecordError);
    }
}

TEST(RevocationDecision, EachSituationLeadsToItsAction) {
    const RevocationRecord fiveRevoked{"1.2.3.5/client.rar", "1.2.3.4", 1};
    const RevocationRecord sixRevoked{"1.2.3.6/client.rar", "1.2.3.5", 1};
    using A = RevocationAction;
    const struct {
        const char* why;
        RevocationFacts facts;
        A action;
        std::string version;
        bool allowOlder;
    } cases[] = {
        {"nothing revoked", {"1.2.3.4", "1.2.3.5", {}, {}, false}, A::Proceed, "", false},
        {"on the revoked version with its set",
         {"1.2.3.5", "1.2.3.5", fiveRevoked, fiveRevoked, true}, A::RollBack, "", false},
        {"on the revoked version without a set",
         {"1.2.3.5", "1.2.3.5", fiveRevoked, fiveRevoked, false}, A::TakeReplacement, "1.2.3.4",
         true},
        {"on the revoked version, asked for a newer one",
         {"1.2.3.5", "1.2.3.6", fiveRevoked, {}, false}, A::TakeReplacement, "1.2.3.4", true},
        {"already heading for the replacement", {"1.2.3.5", "1.2.3.4", fiveRevoked, {}, false},
         A::Proceed, "", false},
        {"target revoked, shop before it", {"1.2.3.3", "1.2.3.5", {}, fiveRevoked, false},
         A::TakeReplacement, "1.2.3.4", false},
        {"target revoked, shop on the replacement", {"1.2.3.4", "1.2.3.5", {}, fiveRevoked, false},
         A::EndRevoked, "", false},
        {"target revoked, first installation", {std::nullopt, "1.2.3.5", {}, fiveRevoked, false},
         A::TakeReplacement, "1.2.3.4", false},
        {"replacement revoked back to the shop's version",
         {"1.2.3.5", "1.2.3.4", fiveRevoked,
          RevocationRecord{"1.2.3.4/client.rar", "1.2.3.5", 1}, false},
         A::EndRevoked, "", false},
        {"a chain of revocations", {"1.2.3.3", "1.2.3.6", {}, sixRevoked, false},
         A::TakeReplacement, "1.2.3.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const RevocationDecision decision = decideRevocation(c.facts);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.version, c.version);
        EXPECT_EQ(decision.allowOlder, c.allowOlder);
    }
}
