// pkgtool as a process: what it makes is judged by the checker's verification, and whatever it says the checker will
// refuse is refused.
#include "support/package.h"
#include "support/paths.h"
#include "support/screen.h"
#include "support/signing_room.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace pnvtest {
namespace {

using Words = std::vector<std::string>;

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUserError = 2;
constexpr PELNIC_ERROR_CODE kAccepted = 0;

const std::string kTime = "20260101000000Z";
const Bytes kNameLikePem = Name(Cn("Signer\n-----BEGIN CMS-----"));

Words operator+(Words words, const Words& more)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void WriteTo(const SigningRoom& room, const std::string& name, const CertSpec& cert, KeyId key)
{
    room.WriteCert(name + ".pem", cert);
    room.Write(name + ".key", ReadWholeFile(KeyFile(key)));
}

class Pkgtool : public ::testing::Test {
protected:
    static ProcessResult Run(const Words& arguments, const Words& environment = {})
    {
        return RunProcess(Words{PkgtoolPath()} + arguments, environment);
    }

    static void RunWell(const Words& arguments, const Words& environment = {})
    {
        const ProcessResult result = Run(arguments, environment);
        if (result.status != kDone || !result.err.empty()) throw std::runtime_error(result.err);
    }

    void ExpectUserError(const Words& arguments, const std::string& message, const std::string& hint)
    {
        ExpectFailure(kUserError, arguments, message, hint);
    }
    // The same for what the checker would refuse.
    void ExpectRefusal(const Words& arguments, const std::string& message, const std::string& hint)
    {
        ExpectFailure(kRefused, arguments, message, hint);
    }
    // The run fails with a message and a hint that hold these words, and writes no file.
    void ExpectFailure(int status, const Words& arguments, const std::string& message, const std::string& hint)
    {
        const Words before = room_.Files();
        const ProcessResult result = Run(arguments);
        EXPECT_EQ(result.status, status);
        EXPECT_NE(result.err.find("pkgtool: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("hint: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(hint, result.err.find("hint: ")), std::string::npos) << result.err;
        EXPECT_EQ(room_.Files(), before);
    }

    Words Signer() const
    {
        return {"--cert",  room_.Path("signer.pem"), "--key", KeyFile(room_.Pki().signer.key),
                "--chain", room_.Path("ca.pem")};
    }
    Words LocalAuthority() const
    {
        return {"--tsa-cert",  room_.Path("tsa.pem"),    "--tsa-key",  KeyFile(room_.Pki().tsa.key),
                "--tsa-chain", room_.Path("tsa-ca.pem"), "--tsa-time", kTime};
    }
    Words SignCommand(const Words& options, const std::string& output = "signature") const
    {
        return Words{"sign", payloadFile_, "--force", "-o", room_.Path(output)} + options;
    }
    Bytes Sign(const Words& options, const Words& environment = {}) const
    {
        RunWell(SignCommand(options), environment);
        return room_.Read("signature");
    }
    Bytes UsualSignature() const { return Sign(Signer() + LocalAuthority()); }

    Words CrlOptions() const
    {
        return {"--crl", room_.Path("root.crl"), "--crl", room_.Path("ca.crl"), "--crl", room_.Path("tsa-ca.crl")};
    }
    Words PackCommand(const std::string& cmsFile) const
    {
        return Words{"pack", "--force", "--payload", payloadFile_, "--cms", cmsFile, "-o", room_.Path("package")} +
               CrlOptions();
    }

    // pkgtool refuses to pack this signature and says why, and the checker refuses it as well.
    void ExpectBadSignature(const Bytes& cms, const std::string& message, const std::string& hint)
    {
        EXPECT_NE(room_.Verify(payload_, cms), kAccepted);
        ExpectRefusal(PackCommand(room_.Write("bad", cms)), message, hint);
    }
    // The same for a usual signature with this token.
    void ExpectBadTimestamp(const TokenSpec& token, const std::string& message, const std::string& hint)
    {
        ExpectBadSignature(DetachedCms(payload_, DemoCms(room_.Pki(), token)), message, hint);
    }

    const SigningRoom room_;
    const Bytes payload_ = Text("firmware\r\nimage\n");
    const std::string payloadFile_ = room_.Write("payload", payload_);
};

// ---- The command line ----

TEST_F(Pkgtool, HelpNamesTheExitStatuses)
{
    for (const Words& command : {Words{}, Words{"sign"}, Words{"pack"}, Words{"unpack"}, Words{"list"}}) {
        const ProcessResult result = Run(command + Words{"--help"});
        EXPECT_EQ(result.status, kDone);
        EXPECT_NE(result.out.find("Exit status: 0 done, 1 "), std::string::npos) << result.out;
    }
}

TEST_F(Pkgtool, SaysWhatIsWrongWithTheCommandLine)
{
    const struct {
        Words words;
        std::string message;
        std::string hint;
    } cases[] = {
        {{}, "a command is missing", "pkgtool --help"},
        {{"pki"}, "pki: a command is missing", "pkgtool pki --help lists the commands"},
        {{"sgin"}, "no such command: sgin", "did you mean sign? pkgtool --help lists the commands"},
        {{"help", "sgin"}, "no such command: sgin", "did you mean sign?"},
        {{"crl", "shwo", "--help"}, "crl: no such command: shwo", "did you mean show?"},
        {{"crl", "shwo"}, "crl: no such command: shwo", "did you mean show?"},
        {{"lit"}, "no such command: lit", "did you mean list?"}, // lint is as near, and comes later
        {{"z"}, "no such command: z", "hint: pkgtool --help"},   // as far from all as they are long
        {{"--nope"}, "no such option: --nope", "pkgtool --help"},
        {{"--paylod"}, "no such option: --paylod", "hint: pkgtool --help"}, // --payload is a command's
        {{"sign", "x", "--tsa-rul", "secret"}, "sign: no such option: --tsa-rul", "did you mean --tsa-url?"},
        {{"sign", "x", "--tsa-rul=secret"}, "sign: no such option: --tsa-rul\n", "did you mean --tsa-url?"},
        {{"sign", "x", "--to-be-singed-out", "y"},
         "sign: no such option: --to-be-singed-out",
         "did you mean --to-be-signed-out?"},
        {{"pack", "--payload"}, "pack: --payload: its value is missing", "pkgtool pack --help"},
        {{"verify", "-j", "0", "x"}, "verify: --jobs: 0 is not in the range 1 to 1024", "pkgtool verify"},
        {{"pack", "--file-id", "x", "--payload", "x", "-o", "y"},
         "pack: not a number that fits: --file-id = x",
         "pkgtool pack"},
        {{"sign"}, "sign: payload is missing", "pkgtool sign --help"},
        {{"sign", "x", "--cert", "y", "--key", "z"}, "sign: --output is missing", "pkgtool sign --help"},
        {{"list", "a", "b"}, "list: one word too many: b", "pkgtool list --help"},
        {{"list", "a", "b", "--nope"}, "list: no such option: --nope", "pkgtool list --help"},
        {{"list", "a", "-"}, "list: one word too many: -", "pkgtool list --help"},
        {{"list", "a", "b", "-"}, "list: one word too many: b", "pkgtool list --help"},
        {{"sign", "x", "--tsa-cert", "y"}, "sign: --tsa-cert needs --tsa-key", "pkgtool sign --help"},
    };
    for (const auto& [words, message, hint] : cases) {
        const ProcessResult result = Run(words);
        EXPECT_EQ(result.status, kUserError) << message;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("pkgtool: " + message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("hint: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(hint), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
    }
}

TEST_F(Pkgtool, HelpHasATextForEveryOptionOn80Columns)
{
    std::string screens;
    for (const Words& command : {Words{},     {"pki"},     {"pki", "new"}, {"pki", "crl"},  {"pki", "revoke"},
                                 {"release"}, {"sign"},    {"stamp"},      {"pack"},        {"renew-crls"},
                                 {"unpack"},  {"list"},    {"crl"},        {"crl", "show"}, {"crl", "compare"},
                                 {"code"},    {"inspect"}, {"explain"},    {"lint"},        {"verify"},
                                 {"root"}}) {
        const ProcessResult result = Run(command + Words{"--help"});
        EXPECT_EQ(result.status, kDone);
        screens += "\n" + result.out;
        std::istringstream lines(result.out);
        std::set<std::string> options;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
            const bool isOption = line.rfind("  -", 0) == 0;
            const bool hasText = line.size() > 29 || lines.peek() == ' ';
            EXPECT_TRUE(!isOption || hasText) << line;
            EXPECT_TRUE(!isOption || options.insert(line).second) << "twice: " << line;
        }
        EXPECT_EQ(Run(Words{"help"} + command).out, result.out);
    }
    ExpectScreen("help", screens);
}

TEST_F(Pkgtool, TellsItsVersion)
{
    EXPECT_EQ(Run({"--version"}).out, "pkgtool 1.0.0\n");
    EXPECT_EQ(Run({"pack", "--version", "7"}).status, kUserError); // of an image it is --image-version
}

// ---- sign ----

TEST_F(Pkgtool, SignsWithEveryDigest)
{
    for (const char* digest : {"sha256", "sha384", "sha512"}) {
        const Bytes cms = Sign(Signer() + LocalAuthority() + Words{"--digest", digest});
        EXPECT_EQ(room_.Verify(payload_, cms), kAccepted) << digest;
    }
}

TEST_F(Pkgtool, WritesPem)
{
    const Bytes der = UsualSignature();
    EXPECT_EQ(Sign(Signer() + LocalAuthority() + Words{"--pem"}), Pem("CMS", der));
    EXPECT_EQ(room_.Verify(payload_, Pem("CMS", der)), kAccepted);
}

// SHA-256 signatures of one key over one content differ in nothing but the attributes.
TEST_F(Pkgtool, SignsWithContentTypeAndMessageDigestAlone)
{
    CmsSpec expected;
    expected.certificates = {Build(room_.Pki().signingCa), Build(room_.Pki().signer)};
    expected.signers = {SignedBy(room_.Pki().signer)};
    expected.signers[0].digestAlgorithm = AlgoId(oid::sha256, {});
    const Bytes byBuilder = DetachedCms(payload_, expected);
    EXPECT_EQ(SignatureValue(Sign(Signer() + Words{"--no-timestamp"})), SignatureValue(byBuilder));
}

TEST_F(Pkgtool, PutsInASigningTimeWhenOneIsGiven)
{
    const Bytes utc = Sign(Signer() + LocalAuthority() + Words{"--signing-time", "20251231235959Z"});
    EXPECT_TRUE(Contains(utc, SigningTimeAttribute(UtcTime("251231235959Z"))));
    EXPECT_EQ(room_.Verify(payload_, utc), kAccepted);
    const Bytes generalized = Sign(Signer() + LocalAuthority() + Words{"--signing-time", "20500101000000Z"});
    EXPECT_TRUE(Contains(generalized, SigningTimeAttribute(GenTime("20500101000000Z"))));
    EXPECT_FALSE(Contains(UsualSignature(), Oid(oid::signingTime)));
}

// Times are taken as they are printed, too.
TEST_F(Pkgtool, TakesTimesAsItPrintsThem)
{
    const Words given{"--signing-time", "20251231235959Z"};
    const Words printed{"--signing-time", "2025-12-31T23:59:59Z"};
    EXPECT_EQ(Sign(Signer() + LocalAuthority() + printed), Sign(Signer() + LocalAuthority() + given));
    Words authority = LocalAuthority();
    authority.back() = "2026-01-01T00:00:00Z";
    EXPECT_EQ(Sign(Signer() + authority), UsualSignature());
}

TEST_F(Pkgtool, SeveralSignersHaveDigestsOfTheirOwn)
{
    const CertSpec second = With(pnvtest::Signer(KeyId::Rsa2048F), &CertSpec::serial, Bytes{0x77});
    WriteTo(room_, "second", second, KeyId::Rsa2048F);
    const Words signers =
        Signer() + Words{"--cert", room_.Path("second.pem"), "--key", room_.Path("second.key")} + LocalAuthority();
    EXPECT_EQ(room_.Verify(payload_, Sign(signers)), kAccepted);
    EXPECT_EQ(room_.Verify(payload_, Sign(signers + Words{"--digest", "sha256", "--digest", "sha512"})), kAccepted);
}

TEST_F(Pkgtool, SameInputsGiveTheSameBytes)
{
    const Bytes first = UsualSignature();
    EXPECT_EQ(UsualSignature(), first);
    RunWell(PackCommand(room_.Path("signature")));
    const Bytes package = room_.Read("package");
    RunWell(PackCommand(room_.Path("signature")));
    EXPECT_EQ(room_.Read("package"), package);
}

// As RFC 3161, 2.4.2 has it, and RFC 5816 by a digest other than SHA-1. The signer's own attributes have none.
TEST_F(Pkgtool, TheAuthorityNamesItsCertificate)
{
    EXPECT_TRUE(Contains(UsualSignature(), Oid(oid::signingCertificateV2)));
    EXPECT_FALSE(Contains(Sign(Signer() + Words{"--no-timestamp"}), Oid(oid::signingCertificateV2)));
}

// The clock is behind the machine's own, by which threads wait, and so fast that a moment takes minutes.
TEST_F(Pkgtool, TerminalShowsHowMuchOfThePayloadIsChecked)
{
    if (!IsInstalled("script") || !IsInstalled("faketime")) GTEST_SKIP() << "needs script and faketime";
    const std::string image = room_.Write("large.bin", Bytes(std::size_t{16} << 20));
    std::string command = PkgtoolPath() + " sign " + image + " --digest sha512 -o " + room_.Path("signature");
    for (const std::string& word : Signer() + LocalAuthority()) command += " " + word;
    const std::string shown =
        RunProcess({"faketime", "-f", "@1970-01-01 00:00:00 x10000", "script", "-qec", command, "/dev/null"},
                   {"TZ=UTC0", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"})
            .out;
    EXPECT_TRUE(std::regex_search(shown, std::regex("\rpkgtool: checking the signature, [1-9][0-9]* %, "))) << shown;
}

TEST_F(Pkgtool, RootsAreLeftOut)
{
    const Bytes with = Sign(Signer() + LocalAuthority() + Words{"--chain", room_.Path("root.pem")});
    EXPECT_EQ(with, UsualSignature());
}

// ---- Keys ----

TEST_F(Pkgtool, ReadsKeysInEveryForm)
{
    const std::string pem = KeyFile(room_.Pki().signer.key);
    const Words environment{"PASSWORD=test-only"};
    const std::string passwordFile = room_.Write("password", Text("test-only\n"));
    RunProcess({"openssl", "pkey", "-in", pem, "-outform", "DER", "-out", room_.Path("der.key")});
    RunProcess({"openssl", "pkcs8", "-topk8", "-in", pem, "-passout", "pass:test-only", "-out", room_.Path("enc.key")});
    RunProcess({"openssl", "pkcs12", "-export", "-inkey", pem, "-in", room_.Path("signer.pem"), "-certfile",
                room_.Path("ca.pem"), "-passout", "pass:test-only", "-out", room_.Path("signer.p12")});
    room_.Write("signer.der", Build(room_.Pki().signer));

    const Bytes expected = UsualSignature();
    const Words others = Words{"--chain", room_.Path("ca.pem")} + LocalAuthority();
    const Words der{"--cert", room_.Path("signer.der"), "--key", room_.Path("der.key")};
    const Words encrypted{"--cert", room_.Path("signer.pem"), "--key", room_.Path("enc.key")};
    const Words pkcs12{"--p12", room_.Path("signer.p12")};
    EXPECT_EQ(Sign(der + others), expected);
    EXPECT_EQ(Sign(encrypted + Words{"--pass", "env:PASSWORD"} + others, environment), expected);
    EXPECT_EQ(Sign(pkcs12 + Words{"--pass", "file:" + passwordFile} + LocalAuthority()), expected);

    ExpectUserError(SignCommand(encrypted + others, "none"), "is encrypted", "--pass");
    ExpectUserError(SignCommand(encrypted + others + Words{"--pass", "test-only"}, "none"), "env:NAME or file:PATH",
                    "every user of the machine");
    EXPECT_NE(Run(SignCommand(encrypted + others + Words{"--pass", "env:NO_PASSWORD"}))
                  .err.find("password env:NO_PASSWORD: no such environment variable"),
              std::string::npos);
    EXPECT_NE(Run(SignCommand(pkcs12 + others + Words{"--pass", "env:PASSWORD"}), {"PASSWORD=wrong"})
                  .err.find("the password does not open"),
              std::string::npos);
    for (const Words& command :
         {encrypted + Words{"--pass", "test-only"}, Words{"--p12", "pkcs11:token=a?pin-value=test-only"}}) {
        EXPECT_EQ(Run(SignCommand(command + others, "none")).err.find("test-only"), std::string::npos);
    }
}

// Longer ones than OpenSSL has room for are wrong.
TEST_F(Pkgtool, TakesPasswordsOfUpTo1024Octets)
{
    const std::string key = room_.Path("enc.key");
    const std::string longest(1024, 'x');
    RunProcess({"openssl", "pkcs8", "-topk8", "-in", KeyFile(room_.Pki().signer.key), "-passout", "pass:" + longest,
                "-out", key});
    const Words command = SignCommand(
        Words{"--cert", room_.Path("signer.pem"), "--key", key, "--pass", "env:PASSWORD"} + LocalAuthority());
    RunWell(command, {"PASSWORD=" + longest});
    for (const std::size_t length : {1025, 5000}) {
        const ProcessResult result = Run(command, {"PASSWORD=" + std::string(length, 'x')});
        EXPECT_EQ(result.status, kUserError);
        EXPECT_EQ(result.err, "pkgtool: the password does not open " + key + "\n");
    }
}

// Nobody is asked for the password of a key where a certificate is looked for.
TEST_F(Pkgtool, SaysWhereNoCertificateIs)
{
    const std::string key = KeyFile(room_.Pki().signer.key);
    const std::string encrypted = room_.Path("enc.key");
    RunProcess({"openssl", "pkcs8", "-topk8", "-in", key, "-passout", "pass:test-only", "-out", encrypted});
    ExpectUserError(SignCommand(Words{"--cert", encrypted, "--key", key} + LocalAuthority(), "none"),
                    "no certificate in " + encrypted + "\n", "PEM, DER and PKCS #12 are read");
    ExpectUserError(SignCommand(Signer() + LocalAuthority() + Words{"--chain", key}, "none"),
                    "no certificate in " + key + "\n", "PEM, DER and PKCS #12 are read");
}

TEST_F(Pkgtool, SignsInAPkcs11Token)
{
    const std::string module = "/usr/lib/softhsm/libsofthsm2.so";
    if (!IsInstalled("softhsm2-util")) GTEST_SKIP() << "needs softhsm2 and libengine-pkcs11-openssl";
    room_.Write("softhsm2.conf", Text("directories.tokendir = " + room_.Path("") + "\n"));
    const Words environment{"SOFTHSM2_CONF=" + room_.Path("softhsm2.conf"), "PKCS11_MODULE_PATH=" + module, "PIN=1234"};
    RunProcess({"softhsm2-util", "--init-token", "--free", "--label", "test", "--pin", "1234", "--so-pin", "4321"},
               environment);
    RunProcess({"openssl", "pkey", "-in", KeyFile(room_.Pki().signer.key), "-out", room_.Path("plain.key")});
    RunProcess({"softhsm2-util", "--import", room_.Path("plain.key"), "--token", "test", "--label", "signer", "--id",
                "01", "--pin", "1234"},
               environment);

    const Words key{"--cert",  room_.Path("signer.pem"), "--key",  "pkcs11:token=test;object=signer;type=private",
                    "--chain", room_.Path("ca.pem"),     "--pass", "env:PIN"};
    EXPECT_EQ(Sign(key + LocalAuthority(), environment), UsualSignature());
}

// Tokens lock after a few wrong PINs: nobody is to try another because the name was wrong, or the other way round.
TEST_F(Pkgtool, TellsAWrongPinFromAWrongName)
{
    const std::string module = "/usr/lib/softhsm/libsofthsm2.so";
    if (!IsInstalled("softhsm2-util")) GTEST_SKIP() << "needs softhsm2 and libengine-pkcs11-openssl";
    room_.Write("softhsm2.conf", Text("directories.tokendir = " + room_.Path("") + "\n"));
    // An engine that finds no key keeps some memory.
    const Words environment{"SOFTHSM2_CONF=" + room_.Path("softhsm2.conf"), "PIN=1234", "WRONG=9999",
                            "ASAN_OPTIONS=detect_leaks=0"};
    const Words withModule = environment + Words{"PKCS11_MODULE_PATH=" + module};
    RunProcess({"softhsm2-util", "--init-token", "--free", "--label", "test", "--pin", "1234", "--so-pin", "4321"},
               withModule);
    RunProcess({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", KeyFile(room_.Pki().signer.key), "-out",
                room_.Path("plain.key")});
    RunProcess({"softhsm2-util", "--import", room_.Path("plain.key"), "--token", "test", "--label", "signer", "--id",
                "10", "--pin", "1234"},
               withModule);
    const auto fails = [&](const std::string& uri, const Words& options, const std::string& message,
                           const Words& with) {
        const ProcessResult run = Run(
            SignCommand(Words{"--cert", room_.Path("signer.pem"), "--key", uri} + LocalAuthority() + options, "none"),
            with);
        EXPECT_EQ(run.status, kUserError);
        EXPECT_EQ(run.err.find("pkgtool: " + message), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        EXPECT_EQ(run.err.find("9999"), std::string::npos) << run.err;
    };
    const std::string key = "pkcs11:token=test;object=signer;type=private";
    const Words pin{"--pass", "env:PIN"};
    fails(key, {"--pass", "env:WRONG"}, "the token refuses the PIN for " + key, withModule);
    fails("pkcs11:token=tset;object=signer", pin, "no such token: pkcs11:token=tset", withModule);
    fails("pkcs11:token=test;object=singer", pin, "no private key at pkcs11:token=test;object=singer", withModule);
    fails(key, {}, key + " needs a PIN", withModule);
    fails(key, pin, "the token's library cannot be loaded", environment + Words{"PKCS11_MODULE_PATH=/nonexistent.so"});
}

// As far as it can be known without CRLs.
TEST_F(Pkgtool, SignForetellsTheVerdict)
{
    const auto warns = [&](const Words& command, const std::string& why, const std::string& advice) {
        ExpectRefusal(command + Words{"--check"}, "pkgtool: the checker would refuse this signature: " + why, advice);
        const ProcessResult run = Run(command);
        EXPECT_EQ(run.status, kDone);
        EXPECT_EQ(run.err,
                  "pkgtool: warning: signed, but the checker will refuse it: " + why + "\nhint: " + advice + "\n");
    };
    room_.Write("signature", {}); // counts among the files that were there before
    const Words rooted{"--root", DataPath("test_root.der")};
    RunWell(SignCommand(Signer() + LocalAuthority() + rooted + Words{"--check"}));
    RunWell(SignCommand(Signer() + LocalAuthority() + Words{"--check", "--root", room_.Path("root.pem")}));
    const Words key{"--key", KeyFile(room_.Pki().signer.key)};
    const Words alone = Words{"--cert", room_.Path("signer.pem")} + key + LocalAuthority();
    warns(SignCommand(alone + rooted),
          "the certificate that issued 'CN=Test Signer,O=Example,C=ZZ' is neither in the signature nor "
          "'CN=Test Root,O=Example,C=ZZ', the root that the checker trusts",
          "add the CAs between signer and root with --chain, or sign below that root");
    CertSpec dated = room_.Pki().signer;
    dated.notAfter = GenTime("20250101000000Z");
    const Words ended = Words{"--cert", room_.WriteCert("dated.pem", dated)} + key + LocalAuthority();
    warns(SignCommand(ended),
          "certificate 'CN=Test Signer,O=Example,C=ZZ' ended 2025-01-01T00:00:00Z, before the timestamp "
          "2026-01-01T00:00:00Z",
          "renew the certificate and sign again");
    dated.notAfter = room_.Pki().signer.notAfter;
    dated.notBefore = GenTime("20270101000000Z");
    room_.WriteCert("dated.pem", dated);
    warns(SignCommand(ended),
          "certificate 'CN=Test Signer,O=Example,C=ZZ' begins 2027-01-01T00:00:00Z, after the timestamp "
          "2026-01-01T00:00:00Z",
          "check the clocks of the CA and of the timestamp authority, and sign again");
    dated.notBefore = dated.notAfter = GenTime(kTime); // its first and its last second count
    room_.WriteCert("dated.pem", dated);
    RunWell(SignCommand(ended + Words{"--chain", room_.Path("ca.pem"), "--check"} + rooted));
    EXPECT_EQ(room_.Verify(payload_, room_.Read("signature")), kAccepted);
}

TEST_F(Pkgtool, AsksForAPasswordOnATerminal)
{
    if (RunProcess({"script", "--version"}).status != 0) GTEST_SKIP() << "there is no script command";
    RunProcess({"openssl", "pkcs8", "-topk8", "-in", KeyFile(room_.Pki().signer.key), "-passout", "pass:test-only",
                "-out", room_.Path("enc.key")});
    std::string command = PkgtoolPath();
    for (const std::string& word : SignCommand(Words{"--cert", room_.Path("signer.pem"), "--key", room_.Path("enc.key"),
                                                     "--chain", room_.Path("ca.pem")} +
                                               LocalAuthority())) {
        command += " " + word;
    }
    const auto answer = [&](const std::string& password) {
        return RunProcess({"sh", "-c", "(sleep 1; echo " + password + ") | script -qec '" + command + "' /dev/null"});
    };
    const ProcessResult right = answer("test-only");
    EXPECT_NE(right.out.find("password for " + room_.Path("enc.key") + ": "), std::string::npos) << right.out;
    EXPECT_EQ(right.out.find("test-only"), std::string::npos) << right.out;
    const Bytes signature = room_.Read("signature");
    EXPECT_EQ(signature, UsualSignature());
    EXPECT_NE(answer("wrong").out.find("the password does not open"), std::string::npos);
}

TEST_F(Pkgtool, KeysAreOpenedForReadingOnly)
{
    if (!CanTrace()) GTEST_SKIP() << "needs strace";
    const TracedProcess traced = RunTraced(Words{PkgtoolPath()} + SignCommand(Signer() + LocalAuthority()));
    ASSERT_EQ(traced.result.status, kDone) << traced.result.err;
    std::size_t opened = 0;
    for (std::size_t at = 0; (at = traced.files.find("TEST-ONLY", at)) != std::string::npos; ++at, ++opened) {
        const std::string line = traced.files.substr(at, traced.files.find('\n', at) - at);
        EXPECT_NE(line.find("O_RDONLY"), std::string::npos) << line;
    }
    EXPECT_GE(opened, 2u);
}

// ---- Timestamps from elsewhere ----

class PkgtoolTimestamp : public Pkgtool {
protected:
    void SetUp() override
    {
        if (!IsInstalled("openssl") || !IsInstalled("faketime")) GTEST_SKIP() << "needs openssl and faketime";
        room_.Write("tsa.cnf", Text("[tsa]\ndefault_tsa = authority\n[authority]\nserial = " + room_.Path("serial") +
                                    "\nsigner_cert = " + room_.Path("tsa.pem") + "\ncerts = " +
                                    room_.Path("tsa-ca.pem") + "\nsigner_key = " + KeyFile(room_.Pki().tsa.key) +
                                    "\nsigner_digest = sha256\ndefault_policy = " + std::string(oid::testPolicy) +
                                    "\ndigests = sha256, sha384\ness_cert_id_alg = sha256\n"));
    }

    void Reply(const Words& options) const
    {
        RunProcess(Words{"faketime", "2026-06-01 00:00:00", "openssl", "ts", "-reply", "-config", room_.Path("tsa.cnf"),
                         "-queryfile", room_.Path("query")} +
                   options);
    }
};

// ---- A key in a room of its own ----

class PkgtoolKeyElsewhere : public Pkgtool {
protected:
    Words Certificate() const { return {"--cert", room_.Path("signer.pem"), "--chain", room_.Path("ca.pem")}; }
    // What the people in the room do.
    void SignBytes(const std::string& digest) const
    {
        const ProcessResult result = RunProcess({"openssl", "dgst", digest, "-sign", KeyFile(room_.Pki().signer.key),
                                                 "-out", room_.Path("value"), room_.Path("bytes")});
        if (result.status != 0) throw std::runtime_error(result.err);
    }
    Words Signature() const { return Certificate() + Words{"--signature", room_.Path("value")} + LocalAuthority(); }
};

TEST_F(PkgtoolKeyElsewhere, MakesTheSignatureThatItWouldMakeHere)
{
    const ProcessResult asked =
        Run(Words{"sign", payloadFile_, "--to-be-signed-out", room_.Path("bytes")} + Certificate());
    EXPECT_EQ(asked.status, kDone) << asked.err;
    EXPECT_EQ(asked.out, ""); // nobody has signed anything
    const Words files = room_.Files();
    EXPECT_EQ(std::count(files.begin(), files.end(), "signature"), 0);
    SignBytes("-sha256");
    const Bytes signature = Sign(Signature());
    EXPECT_EQ(signature, UsualSignature());
    EXPECT_EQ(room_.Verify(payload_, signature), kAccepted);
}

TEST_F(PkgtoolKeyElsewhere, RefusesASignatureOfOtherBytes)
{
    RunWell(Words{"sign", payloadFile_, "--to-be-signed-out", room_.Path("bytes")} + Certificate());
    SignBytes("-sha384");
    ExpectUserError(SignCommand(Signature(), "none"), "is not a signature by", "the same --digest");
    SignBytes("-sha256");
    ExpectUserError(SignCommand(Signature() + Words{"--signing-time", kTime}, "none"), "is not a signature by",
                    "--signing-time must be the same");
}

TEST_F(PkgtoolKeyElsewhere, StampsOnlyWhatIsSigned)
{
    ExpectUserError(Words{"sign", payloadFile_, "--to-be-signed-out", room_.Path("none")} + Certificate() +
                        LocalAuthority(),
                    "nothing to stamp yet", "with --signature");
}

TEST_F(PkgtoolKeyElsewhere, SignsForAllSignersInOneWay)
{
    ExpectUserError(Words{"sign", payloadFile_, "--to-be-signed-out", room_.Path("none")} + Signer(),
                    "--signature and --to-be-signed-out do not go with --key or --p12", "one way for all signers");
}

// ---- Timestamps that come by file ----

TEST_F(PkgtoolTimestamp, QueryAndResponseFilesAreCarriedByHand)
{
    RunWell(Words{"sign", payloadFile_, "--tsa-request-out", room_.Path("query")} + Signer());
    const Words files = room_.Files();
    EXPECT_EQ(std::count(files.begin(), files.end(), "signature"), 0);
    Reply({"-out", room_.Path("response")});
    EXPECT_EQ(room_.Verify(payload_, Sign(Signer() + Words{"--tsa-response", room_.Path("response")})), kAccepted);
    Reply({"-token_out", "-out", room_.Path("token")});
    EXPECT_EQ(room_.Verify(payload_, Sign(Signer() + Words{"--tsa-response", room_.Path("token")})), kAccepted);
}

TEST_F(PkgtoolTimestamp, ResponseToAnotherQueryIsRefused)
{
    RunWell(Words{"sign", payloadFile_, "--tsa-request-out", room_.Path("query")} + Signer());
    Reply({"-out", room_.Path("response")});
    ExpectRefusal(SignCommand(Signer() + Words{"--tsa-response", room_.Path("response"), "--digest", "sha384"}, "none"),
                  "the timestamp is for another signature", "exactly this payload");
}

TEST_F(PkgtoolTimestamp, RefusalOfTheAuthorityIsShown)
{
    RunWell(Words{"sign", payloadFile_, "--tsa-request-out", room_.Path("query"), "--digest", "sha512"} + Signer());
    Reply({"-out", room_.Path("response")});
    const ProcessResult result = Run(SignCommand(Signer() + Words{"--tsa-response", room_.Path("response")}));
    EXPECT_EQ(result.status, kUserError);
    EXPECT_NE(result.err.find("the authority refused: Message digest algorithm is not supported"), std::string::npos)
        << result.err;
}

TEST_F(PkgtoolTimestamp, ComesFromAUrl)
{
    if (!IsInstalled("python3")) GTEST_SKIP() << "needs python3";
    const Words responder{
        "faketime",   "2026-06-01 00:00:00", "python3", SupportPath("timestamp_responder.py"), room_.Path("tsa.cnf"),
        PkgtoolPath()};
    // faketime comes into every process by LD_PRELOAD, which the sanitizers' run-time library does not like.
    const ProcessResult result = RunProcess(responder + SignCommand(Signer() + Words{"--tsa-url", "{url}"}),
                                            {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    ASSERT_EQ(result.status, kDone) << result.err;
    EXPECT_EQ(room_.Verify(payload_, room_.Read("signature")), kAccepted);
}

// What this responder's answer to a signature gets, and whether a file was written.
class PkgtoolResponder : public PkgtoolTimestamp {
protected:
    ProcessResult RunWithResponder(const std::string& error, const Words& command) const
    {
        const Words responder{"faketime", "2026-06-01 00:00:00", "python3", SupportPath("timestamp_responder.py"),
                              room_.Path("tsa.cnf")};
        return RunProcess(responder + command,
                          {"RESPONDER=" + error, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    }
    Words SignByUrl() const
    {
        return Words{PkgtoolPath()} + SignCommand(Signer() + Words{"--tsa-url", "{url}"}, "none");
    }
    void ExpectRefused(const ProcessResult& run, const std::string& message) const
    {
        EXPECT_NE(run.status, kDone);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        const Words files = room_.Files();
        EXPECT_EQ(std::count(files.begin(), files.end(), "none"), 0);
    }
};

// Whoever looks on is told what is waited for, and for how long; a log only of what takes much longer.
TEST_F(PkgtoolResponder, SaysOnATerminalWhatItWaitsFor)
{
    if (RunProcess({"script", "--version"}).status != 0) GTEST_SKIP() << "there is no script command";
    std::string command = "env -u LD_PRELOAD"; // by the true time
    for (const std::string& word : SignByUrl()) command += " " + word;
    const ProcessResult onTerminal = RunWithResponder("late", {"script", "-qec", command, "/dev/null"});
    EXPECT_NE(onTerminal.out.find("pkgtool: waiting for the authority at http://127.0.0.1:"), std::string::npos)
        << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("/, 2 s\033[K"), std::string::npos) << onTerminal.out;
    const ProcessResult inLog = RunWithResponder("late", SignByUrl());
    EXPECT_EQ(inLog.err.find("pkgtool: "), std::string::npos) << inLog.err;
}

TEST_F(PkgtoolResponder, AnswerToAnotherQueryIsRefused)
{
    const Words twice{"sh", "-c", "\"$@\" && mv " + room_.Path("none") + " " + room_.Path("first") + " && \"$@\"",
                      "sh"};
    ExpectRefused(RunWithResponder("replay", twice + SignByUrl()), "is not to this query (other nonce)");
    EXPECT_EQ(room_.Verify(payload_, room_.Read("first")), kAccepted);
}

TEST_F(PkgtoolResponder, HttpErrorIsNoAnswer)
{
    ExpectRefused(RunWithResponder("error", SignByUrl()), "500");
}

// Given up after a minute, which takes a second; a log is told once. The clock is behind the machine's own, by which
// threads wait.
TEST_F(PkgtoolResponder, SilenceIsNoAnswer)
{
    const Words hurried{"faketime", "-f", "@1970-01-01 00:00:00 x60", "python3", SupportPath("timestamp_responder.py")};
    const ProcessResult run =
        RunProcess(hurried + Words{room_.Path("tsa.cnf")} + SignByUrl(),
                   {"RESPONDER=silent", "TZ=UTC0", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                   std::chrono::seconds(30));
    ExpectRefused(run, ": Operation timed out ");
    const std::string told = "pkgtool: waiting for the authority at http://127.0.0.1:";
    const std::size_t first = run.err.find(told);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, first + 1), std::string::npos) << run.err;
}

TEST_F(PkgtoolResponder, EndlessAnswerIsCutOff)
{
    const ProcessResult run = RunWithResponder("endless", SignByUrl());
    ExpectRefused(run, "is longer than any timestamp");
    EXPECT_EQ(run.err.find("all of it was taken"), std::string::npos) << run.err;
}

TEST_F(PkgtoolResponder, AnswerOfUpToOneMebibyteIsRead)
{
    ExpectRefused(RunWithResponder("1048576", SignByUrl()), "is neither a timestamp response nor a token");
    ExpectRefused(RunWithResponder("1048577", SignByUrl()), "is longer than any timestamp");
}

TEST_F(PkgtoolResponder, OnlyHttpIsSpoken)
{
    RunWell(Words{"sign", payloadFile_, "--tsa-request-out", room_.Path("query")} + Signer());
    Reply({"-out", room_.Path("response")});
    const ProcessResult run =
        Run(SignCommand(Signer() + Words{"--tsa-url", "file://" + room_.Path("response")}, "none"));
    ExpectRefused(run, "no answer from file://");
    EXPECT_NE(run.err.find("Protocol \"file\" not supported"), std::string::npos) << run.err;
}

TEST_F(Pkgtool, PasswordsInUrlsAreNotShown)
{
    const ProcessResult result = Run(SignCommand(Signer() + Words{"--tsa-url", "http://me:secret@127.0.0.1:1/"}));
    EXPECT_NE(result.err.find("no answer from http://127.0.0.1:1/"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
}

TEST_F(Pkgtool, SaysWhenNoAuthorityAnswers)
{
    const ProcessResult result = Run(SignCommand(Signer() + Words{"--tsa-url", "http://127.0.0.1:1/"}));
    EXPECT_EQ(result.status, kUserError);
    EXPECT_NE(result.err.find("no answer from http://127.0.0.1:1/"), std::string::npos) << result.err;
}

// ---- Hints on who signs ----

class PkgtoolHint : public Pkgtool {
protected:
    // Signing with this certificate fails so; the checker refuses what a willing tool would have signed.
    void ExpectBadSigner(CertSpec cert, const std::string& message, const std::string& hint)
    {
        WriteTo(room_, "bad-signer", cert, cert.key);
        ExpectRefusal(SignCommand(Words{"--cert", room_.Path("bad-signer.pem"), "--key", room_.Path("bad-signer.key"),
                                        "--chain", room_.Path("ca.pem")} +
                                      LocalAuthority(),
                                  "none"),
                      message, hint);
        if (cert.key == KeyId::EcP256) return; // no test key of that kind signs
        DemoPki pki = room_.Pki();
        pki.signer = cert;
        EXPECT_NE(room_.Verify(payload_, DetachedCms(payload_, DemoCms(pki))), kAccepted);
    }
    void ExpectBadAuthority(CertSpec cert, const std::string& message, const std::string& hint)
    {
        WriteTo(room_, "bad-tsa", cert, cert.key);
        ExpectRefusal(SignCommand(Signer() + Words{"--tsa-cert", room_.Path("bad-tsa.pem"), "--tsa-key",
                                                   room_.Path("bad-tsa.key"), "--tsa-time", kTime},
                                  "none"),
                      message, hint);
        DemoPki pki = room_.Pki();
        pki.tsa = cert;
        EXPECT_NE(room_.Verify(payload_, DetachedCms(payload_, DemoCms(pki))), kAccepted);
    }

    const CertSpec signer_ = room_.Pki().signer;
    const CertSpec tsa_ = Tsa();
};

TEST_F(PkgtoolHint, KeyOfAnotherCertificate)
{
    ExpectUserError(
        SignCommand(Words{"--cert", room_.Path("signer.pem"), "--key", KeyFile(KeyId::Rsa2048H)} + LocalAuthority(),
                    "none"),
        "does not match the certificate of 'CN=", "in the order of the command line");
}

TEST_F(PkgtoolHint, SignerWithoutDigitalSignature)
{
    ExpectBadSigner(With(signer_, &CertSpec::keyUsage, usage::nonRepudiation), "lacks digitalSignature",
                    "keyUsage = critical,digitalSignature");
    ExpectBadSigner(With(signer_, &CertSpec::keyUsage, std::nullopt), "lacks digitalSignature", "keyUsage");
}

TEST_F(PkgtoolHint, SignerWithoutCodeSigning)
{
    ExpectBadSigner(With(signer_, &CertSpec::extendedKeyUsage, std::vector<std::string_view>{oid::timeStamping}),
                    "lacks codeSigning", "extendedKeyUsage = codeSigning");
    ExpectBadSigner(With(signer_, &CertSpec::extendedKeyUsage, std::vector<std::string_view>{}), "lacks codeSigning",
                    "extendedKeyUsage = codeSigning");
}

TEST_F(PkgtoolHint, SignerThatIsACa)
{
    ExpectBadSigner(With(signer_, &CertSpec::basicConstraints, Ca()), "is a CA's", "must not be a CA itself");
}

TEST_F(PkgtoolHint, SelfSignedSigner)
{
    CertSpec cert = signer_;
    cert.issuer = cert.subject;
    cert.issuerKey = cert.key;
    ExpectBadSigner(cert, "is self-signed", "issued by a CA");
}

TEST_F(PkgtoolHint, SignerWithAnEllipticCurveKey)
{
    ExpectBadSigner(With(signer_, &CertSpec::key, KeyId::EcP256), "is not an RSA key", "elliptic curves");
}

TEST_F(PkgtoolHint, SignerIssuedWithSha1)
{
    ExpectBadSigner(With(signer_, &CertSpec::hash, Hash::Sha1), "is not signed with RSA and SHA-256",
                    "sha256WithRSAEncryption");
}

TEST_F(PkgtoolHint, AuthorityWithoutTimeStamping)
{
    ExpectBadAuthority(With(tsa_, &CertSpec::extendedKeyUsage, std::vector<std::string_view>{oid::codeSigning}),
                       "lacks timeStamping", "extendedKeyUsage = timeStamping");
}

TEST_F(PkgtoolHint, AuthorityWithoutDigitalSignature)
{
    ExpectBadAuthority(With(tsa_, &CertSpec::keyUsage, usage::crlSign), "lacks digitalSignature", "keyUsage");
}

TEST_F(PkgtoolHint, SelfSignedAuthority)
{
    CertSpec cert = tsa_;
    cert.issuer = cert.subject;
    cert.issuerKey = cert.key;
    ExpectBadAuthority(cert, "is self-signed", "issued by a CA");
}

TEST_F(PkgtoolHint, TimestampFromNowhereOrFromTwoPlaces)
{
    ExpectUserError(SignCommand(Signer(), "none"), "no source of the timestamp is given", "--tsa-url");
    ExpectUserError(SignCommand(Signer() + LocalAuthority() + Words{"--no-timestamp"}, "none"), "only one timestamp",
                    "--tsa-cert");
}

TEST_F(PkgtoolHint, TimeThatIsNone)
{
    for (const char* time :
         {"20260101000000", "20260101000000.5Z", "20261301000000Z", "2026-01-01", "2026-01-01T00:00:00",
          "2026-13-01T00:00:00Z", "2026x01-01T00:00:00Z", "202601010000000000Z"}) {
        ExpectUserError(SignCommand(Signer() + LocalAuthority() + Words{"--signing-time", time}, "none"),
                        "is not a time", "YYYYMMDDhhmmssZ");
    }
}

TEST_F(PkgtoolHint, OptionsThatDoNotAddUp)
{
    ExpectUserError(SignCommand(Words{"--cert", room_.Path("signer.pem")} + LocalAuthority(), "none"),
                    "every --cert needs its --key", "--p12");
    ExpectUserError(SignCommand(LocalAuthority(), "none"), "there is no signer", "--cert and --key");
    ExpectUserError(
        SignCommand(Signer() + LocalAuthority() + Words{"--digest", "sha256", "--digest", "sha512"}, "none"),
        "--digest is given 2 times for 1 signers", "once for all signers");
    ExpectUserError(SignCommand(Signer() + LocalAuthority() + Words{"--pass", "env:A", "--pass", "env:B"}, "none"),
                    "--pass is given 2 times for 1 signers", "once for all signers");

    const Words certificates{"--cert", room_.Path("signer.pem"), "--cert", room_.Path("signer.pem")};
    const Words keys{"--key", KeyFile(signer_.key), "--key", KeyFile(signer_.key)};
    const Words toFile{"-o", room_.Path("none")};
    const std::pair<std::string, Words> onceForTwo[] = {{"--to-be-signed-out", {}},
                                                        {"--signature", LocalAuthority() + toFile},
                                                        {"--tsa-request-out", keys},
                                                        {"--tsa-response", keys + toFile}};
    for (const auto& [option, others] : onceForTwo) {
        const ProcessResult result =
            Run(Words{"sign", payloadFile_, option, room_.Path("one")} + certificates + others);
        EXPECT_EQ(result.status, kUserError);
        EXPECT_EQ(result.err, "pkgtool: " + option + " is needed once for each of the 2 signers\n");
    }
}

// ---- Hints on signatures and timestamps that others made ----

TEST_F(PkgtoolHint, SignatureWithoutTimestamp)
{
    ExpectBadSignature(Sign(Signer() + Words{"--no-timestamp"}), "has no timestamp", "pkgtool stamp adds it");
}

TEST_F(PkgtoolHint, SignatureOverAnotherPayload)
{
    ExpectBadSignature(DetachedCms(Text("another"), DemoCms(room_.Pki())), "not a signature over this payload",
                       "-binary");
}

TEST_F(PkgtoolHint, SignatureWithoutCertificates)
{
    const CmsSpec cms = With(DemoCms(room_.Pki()), &CmsSpec::certificates, std::vector<Bytes>{});
    ExpectBadSignature(DetachedCms(payload_, cms), "certificate is not in the signature", "-nocerts");
}

TEST_F(PkgtoolHint, SignerNamedByKeyIdentifier)
{
    CmsSpec cms = DemoCms(room_.Pki());
    cms.signers[0].version = 3;
    cms.signers[0].signerIdentifier = CtxPrim(0, Bytes(20, 0x01));
    ExpectBadSignature(DetachedCms(payload_, cms), "named by key identifier", "-keyid");
}

TEST_F(PkgtoolHint, SignatureWithSha1)
{
    CmsSpec cms = DemoCms(room_.Pki());
    cms.signers[0].hash = Hash::Sha1;
    ExpectBadSignature(DetachedCms(payload_, cms), "digest is not SHA-256", "-md sha256");
}

TEST_F(PkgtoolHint, SignatureWithPss)
{
    CmsSpec cms = DemoCms(room_.Pki());
    cms.signers[0].signatureAlgorithm = AlgoId(oid::rsaPss);
    cms.signers[0].brokenSignature = true; // as PKCS #1 v1.5
    ExpectBadSignature(DetachedCms(payload_, cms), "is RSA-PSS", "rsa_padding_mode:pss");
}

// One octet of modulus more than the checker has room for.
TEST_F(PkgtoolHint, SignatureByAKeyAbove4096Bits)
{
    Bytes modulus(514, 0x5A);
    modulus[0] = 0x00;
    modulus[1] = 0x80;
    modulus.back() = 0x01;
    const Bytes publicKey = Seq(Tlv(0x02, modulus), Int({0x01, 0x00, 0x01}));
    DemoPki pki = room_.Pki();
    pki.signer.subjectPublicKey = Seq(AlgoId(oid::rsaEncryption), Bits(0, publicKey));
    ExpectBadSignature(DetachedCms(payload_, DemoCms(pki)), "is longer than 4096 bits", "2048 to 4096");
}

TEST_F(PkgtoolHint, SignatureWithIndefiniteLengths)
{
    DemoPki likePem = room_.Pki();
    likePem.signer.subject = kNameLikePem;
    for (const DemoPki& pki : {room_.Pki(), likePem}) {
        const Bytes der = DetachedCms(payload_, DemoCms(pki));
        for (const Path& path : {Path{}, Path{1, 0}})
            ExpectBadSignature(WithIndefiniteLength(der, path), "has indefinite lengths", "-cmsout");
    }
}

TEST_F(PkgtoolHint, SomethingThatIsNoSignature)
{
    ExpectBadSignature(Text("MIME-Version: 1.0\nContent-Type: multipart/signed"), "not a CMS signature in DER or PEM",
                       "-cmsout");
    ExpectBadSignature(Bytes{0x30}, "not a CMS signature in DER or PEM", "-cmsout");
    ExpectBadSignature(Cat(Text("\n"), Pem("CMS", DetachedCms(payload_, DemoCms(room_.Pki())))),
                       "has text before -----BEGIN", "openssl cms -cmsout");
    const std::string label = room_.Write("label", Pem("CERTIFICATE", DetachedCms(payload_, DemoCms(room_.Pki()))));
    const ProcessResult result = Run(PackCommand(label));
    EXPECT_EQ(result.status, kRefused);
    EXPECT_NE(result.err.find(label + " is PEM, but neither CMS nor PKCS7\n"), std::string::npos) << result.err;
}

TEST_F(PkgtoolHint, TimestampWithFractionsOfASecond)
{
    ExpectBadTimestamp(With(DemoToken(room_.Pki()), &TokenSpec::time, GenTime("20260101000000.5Z")),
                       "fractions of a second", "clock_precision_digits");
}

TEST_F(PkgtoolHint, TimestampWithTsaName)
{
    const Bytes name = Ctx(0, Ctx(4, room_.Pki().tsa.subject)); // [0] EXPLICIT, directoryName [4]
    ExpectBadTimestamp(With(DemoToken(room_.Pki()), &TokenSpec::tsa, name), "has a tsa name", "tsa_name = no");
}

TEST_F(PkgtoolHint, TimestampWithAccuracyBelowASecond)
{
    const Bytes accuracy = Seq(CtxPrim(0, {0x01})); // millis
    ExpectBadTimestamp(With(DemoToken(room_.Pki()), &TokenSpec::accuracy, accuracy), "accuracy has no seconds",
                       "accuracy = secs:1");
}

TEST_F(PkgtoolHint, TimestampByAnotherPurpose)
{
    DemoPki pki = room_.Pki();
    pki.tsa.extraExtensions.clear();
    ExpectBadTimestamp(DemoToken(pki), "lacks timeStamping", "extendedKeyUsage = timeStamping");
}

TEST_F(PkgtoolHint, TimestampWithoutCertificate)
{
    TokenSpec token = DemoToken(room_.Pki());
    token.cms.certificates.clear();
    ExpectBadTimestamp(token, "certificate is not in the timestamp", "--chain");
}

TEST_F(PkgtoolHint, TimestampOfAnotherSignature)
{
    ExpectBadTimestamp(With(DemoToken(room_.Pki()), &TokenSpec::imprint, Bytes(32, 0x00)), "is for another signature",
                       "the query");
}

// ---- pack ----

TEST_F(Pkgtool, PacksWhatTheContainerFormatSays)
{
    const Bytes cms = UsualSignature();
    PackageSpec expected =
        SignedPackage(payload_, cms, Cat(room_.Read("root.crl"), room_.Read("ca.crl"), room_.Read("tsa-ca.crl")));
    RunWell(PackCommand(room_.Path("signature")));
    EXPECT_EQ(room_.Read("package"), Build(expected));

    expected.reserved = 1;
    expected.headerCrc = 0x89ABCDEF;
    expected.fileId = 3;
    expected.version = 0x01020304;
    expected.fileCrc = 0xFFFFFFFF;
    expected.compressType = 6;
    expected.description = "Release 1.2";
    expected.length = 7;
    expected.subFileCount = 8;
    RunWell(PackCommand(room_.Path("signature")) + Words{"--reserved", "1", "--header-crc", "0x89abcdef", "--file-id",
                                                         "3", "--image-version", "0x01020304", "--file-crc",
                                                         "4294967295", "--compress-type", "6", "--description",
                                                         "Release 1.2", "--length", "7", "--sub-file-count", "8"});
    EXPECT_EQ(room_.Read("package"), Build(expected));
}

TEST_F(Pkgtool, SaysWhatItMade)
{
    const ProcessResult sign = Run(SignCommand(Signer() + LocalAuthority()));
    const std::string digest = RunProcess({"sha256sum", payloadFile_}).out.substr(0, 64);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(sign.out,
              "signed by 'CN=Test Signer,O=Example,C=ZZ', stamped 2026-01-01T00:00:00Z, SHA256 of the payload " +
                  upper + "\n");
    const ProcessResult pack = Run(PackCommand(room_.Path("signature")));
    EXPECT_EQ(pack.out, "packed " + std::to_string(room_.Read("package").size()) + " octets, SHA256 of the payload " +
                            upper + "\n");
}

TEST_F(Pkgtool, ForetellsWhatTheCheckerWillSay)
{
    const Words root{"--root", DataPath("test_root.der")};
    UsualSignature();
    RunWell(PackCommand(room_.Path("signature")) + root + Words{"--check"});
    const Words withoutCrl{
        "pack",  "--payload",         payloadFile_, "--cms", room_.Path("signature"), "--crl", room_.Path("root.crl"),
        "--crl", room_.Path("ca.crl")};
    const Words toNone{"-o", room_.Path("none")};
    ExpectRefusal(withoutCrl + root + toNone + Words{"--check"},
                  "the checker would refuse this package: ", "CN=Test TSA CA");
    const ProcessResult warned = Run(withoutCrl + root + toNone);
    EXPECT_EQ(warned.status, kDone);
    EXPECT_NE(warned.err.find("warning: packed, but the checker will refuse it: "), std::string::npos) << warned.err;
    EXPECT_NE(warned.err.find("hint: "), std::string::npos) << warned.err;
    EXPECT_GT(room_.Read("none").size(), payload_.size());
}

TEST_F(Pkgtool, PacksSeveralCrlsInPem)
{
    UsualSignature();
    const auto pem = [&](const std::string& name) {
        return room_.Write(name + ".pem", Pem("X509 CRL", room_.Read(name)));
    };
    RunWell({"pack", "--payload", payloadFile_, "--cms", room_.Path("signature"), "--crl", pem("root.crl"), "--crl",
             pem("ca.crl"), "--crl", pem("tsa-ca.crl"), "-o", room_.Path("package")});
    RunWell({"unpack", room_.Path("package"), "-d", room_.Path("unpacked")});
    const Bytes crls = room_.Read("unpacked/3-crl");
    EXPECT_EQ(room_.Verify(payload_, room_.Read("unpacked/2-signature"), crls), kAccepted);
    const std::string all = room_.Write("all.pem", crls);
    RunWell({"pack", "--force", "--payload", payloadFile_, "--cms", room_.Path("signature"), "--crl", all, "-o",
             room_.Path("package")});
}

TEST_F(Pkgtool, PacksNamesThatLookLikePem)
{
    DemoPki pki = room_.Pki();
    pki.signer.subject = kNameLikePem;
    RunWell(PackCommand(room_.Write("odd", DetachedCms(payload_, DemoCms(pki)))));
}

TEST_F(Pkgtool, PacksAnUnsignedPayloadOnlyWhenTold)
{
    const Words payloadAlone{"pack", "--payload", payloadFile_, "-o", room_.Path("package")};
    ExpectUserError(payloadAlone, "needs --cms and --crl", "--unsigned");
    const ProcessResult both = Run(payloadAlone + Words{"--unsigned", "--cms", payloadFile_});
    EXPECT_EQ(both.status, kUserError);
    EXPECT_EQ(both.err, "pkgtool: an unsigned package holds only a payload\n");
    RunWell(payloadAlone + Words{"--unsigned"});
    PackageSpec expected;
    expected.subFiles = {{subfile::payload, payload_, {}, {}}};
    EXPECT_EQ(room_.Read("package"), Build(expected));
}

// The large one can be read, but not with a header in front of it.
TEST_F(Pkgtool, RefusesAPayloadThatIsEmptyOrTooLarge)
{
    const TempDir dir;
    const std::string large = dir.WriteSparse("large", 0x7FFFF000);
    const Words limited{"sh", "-c", "ulimit -f 100 && exec \"$@\"", "sh", PkgtoolPath()};
    const Words sign = Signer() + Words{"--no-timestamp", "-o", room_.Path("none")};
    for (const Words& command :
         {Words{"sign", large} + sign, Words{"pack", "--unsigned", "--payload", large, "-o", room_.Path("none")}}) {
        const ProcessResult result = RunProcess(limited + command);
        EXPECT_EQ(result.status, kRefused);
        EXPECT_EQ(result.err, "pkgtool: the checker reads no package of 2 GiB or more\n");
    }
    const std::string empty = room_.Write("empty", {});
    const ProcessResult result = Run(Words{"sign", empty} + sign);
    EXPECT_EQ(result.status, kRefused);
    EXPECT_EQ(result.err, "pkgtool: " + empty + " is empty, and the checker refuses an empty payload\n");
}

TEST_F(Pkgtool, PacksAnythingUnchecked)
{
    const std::string garbage = room_.Write("garbage", Text("garbage"));
    RunWell({"pack", "--unchecked", "--payload", payloadFile_, "--cms", garbage, "--crl", garbage, "-o",
             room_.Path("package")});
    EXPECT_EQ(room_.Read("package"), Build(SignedPackage(payload_, Text("garbage"), Text("garbage"))));
}

TEST_F(PkgtoolHint, CrlWithoutNextUpdate)
{
    UsualSignature();
    const std::string crl =
        room_.Write("open.crl", Build(With(room_.Pki().rootCrl, &CrlSpec::nextUpdate, std::nullopt)));
    ExpectRefusal(PackCommand(room_.Path("signature")) + Words{"--crl", crl}, "has no nextUpdate", "-crldays");
}

TEST_F(Pkgtool, RefusesCrlsSignedWithSha1)
{
    const Bytes cms = UsualSignature();
    const Bytes sha1 = Build(With(room_.Pki().rootCrl, &CrlSpec::hash, Hash::Sha1));
    EXPECT_NE(room_.Verify(payload_, cms, Cat(sha1, room_.Read("ca.crl"), room_.Read("tsa-ca.crl"))), kAccepted);
    for (const Bytes& crl : {sha1, Pem("X509 CRL", sha1)}) {
        const ProcessResult result = Run({"pack", "--payload", payloadFile_, "--cms", room_.Path("signature"), "--crl",
                                          room_.Write("sha1.crl", crl), "-o", room_.Path("none")});
        EXPECT_NE(result.status, kDone);
        EXPECT_NE(result.err.find("is not signed with RSA and SHA-256"), std::string::npos) << result.err;
    }
}

// As openssl crl -text writes them.
TEST_F(PkgtoolHint, TextInFrontOfPem)
{
    UsualSignature();
    const auto withText = [&](const std::string& label, const std::string& name) {
        return Cat(Text("Certificate Revocation List:\n"), Pem(label, room_.Read(name)));
    };
    const std::string first = room_.Write("text.crl", withText("X509 CRL", "root.crl"));
    const std::string cms = room_.Write("text.cms", withText("CMS", "signature"));
    const std::string said = " has text before -----BEGIN";
    ExpectRefusal(PackCommand(room_.Path("signature")) + Words{"--crl", first}, first + said, "openssl crl -in");
    ExpectRefusal(
        {"pack", "--payload", payloadFile_, "--cms", room_.Path("signature"), "--crl", first, "-o", room_.Path("none")},
        first + said, "openssl crl -in");
    ExpectRefusal(PackCommand(cms), cms + said, "openssl cms -cmsout");
    const std::string pem = room_.Write("pem.crl", Pem("X509 CRL", room_.Read("root.crl")));
    ExpectRefusal({"pack", "--payload", payloadFile_, "--cms", room_.Path("signature"), "--crl", pem, "--crl", first,
                   "-o", room_.Path("none")},
                  first + said, "openssl crl -in");
}

TEST_F(PkgtoolHint, CrlsInTwoForms)
{
    UsualSignature();
    const std::string pem = room_.Write("crl.pem", Pem("X509 CRL", room_.Read("root.crl")));
    ExpectUserError(PackCommand(room_.Path("signature")) + Words{"--crl", pem}, "some CRLs are PEM", "openssl crl");
}

TEST_F(Pkgtool, RefusesWhatIsNoCrl)
{
    UsualSignature();
    const std::string notOnlyCrls = room_.Write("mixed", Cat(room_.Read("root.crl"), Text("rest")));
    const ProcessResult result = Run(PackCommand(room_.Path("signature")) + Words{"--crl", notOnlyCrls});
    EXPECT_EQ(result.status, kRefused);
    EXPECT_NE(result.err.find("something that is not a CRL"), std::string::npos) << result.err;
    const Bytes pem = Pem("X509 CRL", room_.Read("root.crl"));
    for (const Bytes& crls : {room_.Read("signer.pem"), Cat(pem, Pem("X509 CRL", Text("rest")))}) {
        const std::string bad = room_.Write("bad.crl", crls);
        const ProcessResult inPem = Run({"pack", "--payload", payloadFile_, "--cms", room_.Path("signature"), "--crl",
                                         bad, "-o", room_.Path("none")});
        EXPECT_EQ(inPem.status, kRefused);
        EXPECT_EQ(inPem.err, "pkgtool: " + bad + " holds something that is not a CRL\n");
    }
}

TEST_F(Pkgtool, RefusesADescriptionThatDoesNotFit)
{
    const Words pack{"pack", "--unsigned", "--payload", payloadFile_, "-o", room_.Path("package"), "--description"};
    RunWell(pack + Words{std::string(224, 'x')});
    const ProcessResult result = Run(pack + Words{std::string(225, 'x'), "--force"});
    EXPECT_EQ(result.status, kUserError);
    EXPECT_EQ(result.err, "pkgtool: the description is longer than 224 bytes\n");
}

// ---- unpack and list ----

TEST_F(Pkgtool, UnpackUndoesPack)
{
    const Bytes cms = UsualSignature();
    RunWell(PackCommand(room_.Path("signature")));
    RunWell({"unpack", room_.Path("package"), "-d", room_.Path("unpacked")});
    EXPECT_EQ(room_.Read("unpacked/1-payload"), payload_);
    EXPECT_EQ(room_.Read("unpacked/2-signature"), cms);
    EXPECT_EQ(room_.Read("unpacked/3-crl"),
              Cat(room_.Read("root.crl"), room_.Read("ca.crl"), room_.Read("tsa-ca.crl")));
}

TEST_F(Pkgtool, UnpacksUnknownTypesAndFullTables)
{
    PackageSpec package;
    for (std::uint8_t i = 1; i <= 8; ++i) package.subFiles.push_back({0x20000000, {i}, {}, {}});
    RunWell({"unpack", room_.Write("package", Build(package)), "-d", room_.Path("unpacked")});
    EXPECT_EQ(room_.Read("unpacked/8-0x20000000"), Bytes{8});
}

TEST_F(PkgtoolHint, SubFileOutsideThePackage)
{
    PackageSpec package = SignedPackage(payload_, Text("cms"), Text("crl"));
    package.subFiles[2].length = 4;
    ExpectUserError({"unpack", room_.Write("package", Build(package)), "-d", room_.Path("unpacked")},
                    "lies outside the package", "pkgtool list");
    package.subFiles[2].offset = 0xFFFFFFFF;
    ExpectUserError({"unpack", room_.Write("package", Build(package)), "-d", room_.Path("unpacked")},
                    "lies outside the package", "pkgtool list");
}

TEST_F(Pkgtool, ListsHeaderAndTable)
{
    PackageSpec package = SignedPackage(payload_, Text("cms"), Text("crl"));
    package.version = 0x01020304;
    package.description = "Release\x1B[31m 1.2";
    package.subFiles[2].type = 0x20000000;
    package.subFiles[2].length = 4;
    const ProcessResult result = Run({"list", room_.Write("package", Build(package))});
    EXPECT_EQ(result.status, kDone);
    EXPECT_EQ(result.out, "file id      0x00000000\n"
                          "version      0x01020304\n"
                          "length       374 (the file has 374)\n"
                          "compression  0\n"
                          "header crc   0x00000000\n"
                          "file crc     0x00000000\n"
                          "reserved     0x00000000\n"
                          "description  Release\\x1b[31m 1.2\n"
                          "sub-files    3\n"
                          "  0x00000001  payload    offset          0  length         16\n"
                          "  0x10000001  signature  offset         16  length          3\n"
                          "  0x20000000  0x20000000 offset         19  length          4  outside the file\n");
    package.subFileCount = 2;
    const ProcessResult two = Run({"list", room_.Write("package", Build(package))});
    EXPECT_NE(two.out.find("\nsub-files    2 (no package that the checker takes: 3, or 1)\n"), std::string::npos);
}

TEST_F(Pkgtool, RefusesWhatIsShorterThanAHeader)
{
    const std::string file = room_.Write("package", Bytes(351, 0));
    for (const Words& command : {Words{"list", file}, Words{"unpack", file, "-d", room_.Path("unpacked")}}) {
        const ProcessResult result = Run(command);
        EXPECT_EQ(result.status, kUserError);
        EXPECT_NE(result.err.find("shorter than a package header"), std::string::npos) << result.err;
    }
}

// ---- Files ----

// A file size limit stands for a full disk.
TEST_F(Pkgtool, WritesWholeFilesOrNothing)
{
    const Words pack{
        PkgtoolPath(),         "pack",   "--unsigned", "--payload", room_.Write("big", Bytes(4096, 0x55)), "-o",
        room_.Path("package"), "--force"};
    room_.Write("package", Text("old"));
    const Words before = room_.Files();
    const Words limited{"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh"};
    const ProcessResult result = RunProcess(limited + pack);
    EXPECT_EQ(result.status, kUserError);
    EXPECT_NE(result.err.find("cannot write " + room_.Path("package")), std::string::npos) << result.err;
    EXPECT_EQ(room_.Read("package"), Text("old"));
    EXPECT_EQ(room_.Files(), before);
}

TEST_F(Pkgtool, SaysWhichFileItCannotRead)
{
    for (const std::string& path : {room_.Path("absent"), room_.Path("")}) {
        const ProcessResult result = Run({"list", path});
        EXPECT_EQ(result.status, kUserError);
        EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace pnvtest
