// The one classification of failures: every kind of exception, at every
// site of the run, with the code and field its answer carries; a step's
// failures that its site does not decide passing on unchanged; the rewrap
// of an op's remote call; and the list of codes.
#include "answer/failure_answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "answer/failure_codes.h"
#include "tempera/error.h"

namespace tp {
namespace failure_answer_test {

using tempera::ErrorCause;

// kSites and kSiteCodes correspond index by index.
constexpr FailureSite kSites[] = {FailureSite::run, FailureSite::reference_image, FailureSite::server_image,
                                  FailureSite::output};

// The code a library failure gets at each site of kSites when the site
// decides it.
constexpr std::string_view kSiteCodes[] = {"system", "reference_image", "server_image", "output"};

TEST(FailureClassification, EveryExceptionAtEverySite) {
  struct Case {
    const char* name;
    // Each call makes a fresh exception_ptr, so one case can be thrown once per site.
    std::function<std::exception_ptr()> make;
    // The code at each site of kSites; one entry when it is the same at all.
    std::vector<std::string_view> codes;
  } cases[] = {
      {"a Failure",
       [] { return std::make_exception_ptr(Failure(FailureKind::no_images, "none", "prompt")); },
       {"no_images"}},
      {"memory running out", [] { return std::make_exception_ptr(std::bad_alloc()); }, {"system"}},
      {"another exception", [] { return std::make_exception_ptr(std::runtime_error("lost")); }, {"system"}},
      {"a refused resource (out of memory, no descriptor, a failed fork)",
       [] { return std::make_exception_ptr(tempera::Error("cannot start a decoding process", ErrorCause::resource)); },
       {"system"}},
      {"a trust file that cannot serve",
       [] { return std::make_exception_ptr(tempera::TrustError("trust file: cannot read")); },
       {"trust"}},
      {"a settings value out of range",
       [] { return std::make_exception_ptr(tempera::ConfigRangeError("configuration field Seed", "Seed")); },
       {"invalid_setting"}},
      {"a remote status",
       [] { return std::make_exception_ptr(tempera::RpcError(tempera::StatusCode::UNAVAILABLE, "gone")); },
       {"UNAVAILABLE"}},
      {"a stopped call",
       [] { return std::make_exception_ptr(tempera::RpcError(tempera::StatusCode::DEADLINE_EXCEEDED, "late")); },
       {"DEADLINE_EXCEEDED"}},
      {"a channel without trust",
       [] {
         // The explicit trust cause outranks the status code: this UNAVAILABLE error is classed as
         // trust.
         return std::make_exception_ptr(tempera::RpcError(tempera::StatusCode::UNAVAILABLE, "x", ErrorCause::trust));
       },
       {"trust"}},
      {"no cause given", [] { return std::make_exception_ptr(tempera::Error("broken")); }, {}},
      {"bad input",
       [] { return std::make_exception_ptr(tempera::Error("invalid PNG image", ErrorCause::invalid_input)); },
       {}},
      {"a missing file",
       [] { return std::make_exception_ptr(tempera::FileNotFoundError("Image not found: /tmp/a.png")); },
       {}},
      {"a file that cannot be written",
       [] { return std::make_exception_ptr(tempera::Error("cannot write", ErrorCause::file_access)); },
       {}},
      {"a stopped step",
       [] { return std::make_exception_ptr(tempera::Error("decoding cancelled", ErrorCause::stopped)); },
       {}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(kSites); ++i) {
      SCOPED_TRACE(std::string(c.name) + " at site " + std::to_string(i));
      // With no codes, the site decides, e.g. "bad input" at index 3 gives "output". With one
      // code, all sites share it; otherwise the code for site i is taken.
      const std::string_view expected = c.codes.empty() ? kSiteCodes[i] : c.codes.size() == 1 ? c.codes[0] : c.codes[i];
      try {
        std::rethrow_exception(c.make());
      } catch (const std::exception& e) {
        Failure failure = as_failure(e, kSites[i]);
        EXPECT_EQ(failure.code().name(), expected);
        // Classification keeps the exception's text unchanged.
        EXPECT_EQ(std::string(failure.what()), std::string(e.what()));
        // Only a failure that the site decides, at the reference_image site, names the field
        // reference_image_path.
        const bool reference = c.codes.empty() && kSites[i] == FailureSite::reference_image;
        // Every "output" failure names the member that chose the path.
        const bool output = failure.code() == tp::FailureKind::output;
        // Field and answer_only are checked only for exceptions that are not already a Failure.
        if (dynamic_cast<const Failure*>(&e) == nullptr) {
          EXPECT_EQ(failure.field(), reference ? "reference_image_path" : output ? "output_path" : "");
          EXPECT_FALSE(failure.answer_only());
        }
        // A step at the site makes the failure its own only when the site
        // decides its code; every other exception passes on as it is.
        const bool decided = c.codes.empty();
        try {
          // Rethrowing the current exception inside at_site shows what a step at that site lets
          // escape.
          at_site(kSites[i], [&] { std::rethrow_exception(std::current_exception()); });
        } catch (const Failure& passed) {
          // A Failure can come out of at_site only when the site decides the code or the original
          // was already a Failure.
          EXPECT_TRUE(decided || dynamic_cast<const Failure*>(&e) != nullptr);
          EXPECT_EQ(passed.code().name(), expected);
        } catch (const std::exception& passed) {
          EXPECT_FALSE(decided);
          // The same dynamic type shows that the exception passed through unchanged and was not
          // rewrapped.
          EXPECT_EQ(typeid(passed), typeid(e));
        }
      }
    }
  }
}

TEST(FailureClassification, ARequestsHostIsCutInTheText) {
  const std::string host(300, 'h');
  tempera::RpcError e(tempera::StatusCode::UNAVAILABLE, "DNS resolution failed for " + host + ":7859");
  std::string text = as_failure(e, FailureSite::run, host).what();
  // The 300-character host must not survive whole in the text.
  EXPECT_EQ(text.find(host), std::string::npos) << text;
  // The text gains the "StatusCode." status prefix and still keeps a leading piece of the host.
  EXPECT_TRUE(text.starts_with("StatusCode.UNAVAILABLE: DNS resolution failed for hhh")) << text;
}

TEST(FailureClassification, AnOpsFailedCallFollowsItsPrefix) {
  tempera::RpcError e(tempera::StatusCode::PERMISSION_DENIED, "no");
  Failure failure = prefixed_failure("Model list failed: ", e);
  // The prefix goes before the status-formatted text. The code comes from the status, and the
  // result is answer-only.
  EXPECT_EQ(std::string(failure.what()), "Model list failed: StatusCode.PERMISSION_DENIED: no");
  EXPECT_EQ(failure.code().name(), "PERMISSION_DENIED");
  EXPECT_TRUE(failure.answer_only());

  // A Failure that is already classified keeps its code and field and only gains the prefix.
  Failure refused = prefixed_failure("Files check failed: ", Failure(FailureKind::trust, "untrusted", "ca_file"));
  EXPECT_EQ(std::string(refused.what()), "Files check failed: untrusted");
  EXPECT_EQ(refused.code().name(), "trust");
  EXPECT_EQ(refused.field(), "ca_file");
}

TEST(FailureCodeList, TheLocalKindsThenEveryStatusButOk) {
  std::vector<std::string_view> names;
  for (FailureCode code : every_failure_code()) {
    names.push_back(code.name());
    EXPECT_FALSE(code.action().empty()) << code.name();
  }
  std::vector<std::string_view> expected = {"invalid_request", "invalid_setting", "reference_image", "output",
                                            "server_image",    "no_images",       "no_recipe",       "missing_files",
                                            "trust",           "shared_secret",   "interrupted",     "system"};
  // The twelve local kinds come first, then statuses 1..16 in numeric order; OK (0) is left out.
  for (int status = 1; status <= 16; ++status) {
    expected.push_back(tempera::status_code_name(static_cast<tempera::StatusCode>(status)));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(FailureCode::of_status(tempera::StatusCode::UNAUTHENTICATED).name(), "UNAUTHENTICATED");
  // OK and an unknown number like 99 both map to UNKNOWN.
  EXPECT_EQ(FailureCode::of_status(tempera::StatusCode::OK).name(), "UNKNOWN");
  EXPECT_EQ(FailureCode::of_status(99).name(), "UNKNOWN");
}

}  // namespace failure_answer_test
}  // namespace tp
