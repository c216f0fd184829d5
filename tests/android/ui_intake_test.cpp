/*
 * Runs read_ui_hierarchy on small texts through intake(), which turns each call into an Outcome
 * that can be compared: the texts of the visited nodes, or the error message with its nested
 * cause. Two tests put the same texts to Python through ask_python and require both sides to
 * agree, so upper-casing and XML rules are measured against a second implementation. The others
 * fix the length limit, the order of the checks, which elements reach the visitor and how a UiNode
 * looks up its attributes.
 */
#include "android/ui_intake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../oracle/python_oracle.hpp"
#include "core/errors.hpp"

namespace zuv::ui_intake_test {
namespace {

// Handed in by the caller and expected back word for word when the root or the frame is unusable.
constexpr std::string_view kFrameMessage = "frame or root";
constexpr ScreenSize kFrame{720, 1280};

// What the intake makes of a text: "ok" with the visited nodes' "text"
// attributes joined by '|', or the error message (and the cause's text).
struct Outcome {
  bool ok = false;
  std::string value;
  // Stays empty when the error has no XMLSyntaxError nested in it, as with a text refused before
  // parsing.
  std::string cause;
};

Outcome intake(std::string_view xml, ScreenSize frame = kFrame) {
  Outcome out;
  try {
    // Kept apart from the result, so texts visited before a failure do not mix with the error
    // message.
    std::string seen;
    // "-" stands for a node without the attribute, which an empty text could not show. Every visit
    // ends with '|', so two nodes "a" and "b" give "a|b|".
    read_ui_hierarchy(xml, frame, kFrameMessage, [&](const UiNode& node) {
      seen += std::string(node.attribute_or(UiAttribute::kText, "-")) + "|";
    });
    out.ok = true;
    out.value = seen;
  } catch (const ZuvError& e) {
    out.value = e.what();
    // rethrow_if_nested does nothing when there is no nested exception. A nested one of another
    // type leaves intake() and fails the test.
    try {
      std::rethrow_if_nested(e);
    } catch (const XMLSyntaxError& cause) {
      out.cause = cause.what();
    }
  }
  return out;
}

TEST(UiIntake, LengthCountsCodePoints) {
  const std::string open = "<hierarchy t=\"", close = "\"/>";
  std::string fill;
  // `open` and `close` are plain ASCII, so their byte sizes are also their character counts. The
  // whole text then has exactly the permitted number of characters but almost twice as many bytes,
  // and a limit on bytes would refuse it.
  const std::size_t chars = kMaxHierarchyChars - open.size() - close.size();
  for (std::size_t i = 0; i < chars; ++i)
    fill += "\u00E9";  // two bytes, one character
  const std::string exact = open + fill + close;
  EXPECT_TRUE(intake(exact).ok);
  // XML allows a blank after the root, so only the length can be the reason for this refusal.
  EXPECT_EQ(intake(exact + " ").value, "Invalid Android UI hierarchy");
}

// The search runs over the raw upper-cased text without regard to XML structure, which is why
// comments are refused too. The word must follow "<!" directly: "< !ENTITY" passes.
TEST(UiIntake, DeclarationsAreRefusedBeforeParsingInAnyCase) {
  struct Case {
    std::string xml;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"<!DOCTYPE hierarchy><hierarchy/>", true},
      {"<hierarchy/><!--<!doctype x-->", true},  // also inside a comment
      {"<!DocType hierarchy [<!ENTITY a \"b\">]><hierarchy/>", true},
      {"<hierarchy><!-- <!eNtItY --></hierarchy>", true},
      {"<hierarchy><!-- <!ent\u0131ty --></hierarchy>", true},    // dotless i upper-cases to I
      {"<hierarchy><!-- <!ENTIT\u1E99 --></hierarchy>", true},    // y with ring: Y + ring
      {"<hierarchy><!-- <!\uFF24OCTYPE --></hierarchy>", false},  // full-width D stays so
      {"<hierarchy><!-- DOCTYPE < !ENTITY --></hierarchy>", false},
      {"<hierarchy><![CDATA[x]]><!--DOCTYPE--></hierarchy>", false},
      {"<hierarchy><!--<!DOCTYP--></hierarchy>", false},
  };
  // The table agrees with Python's upper-casing of the same texts.
  std::vector<testing::OracleRequest> requests;
  for (const auto& c : cases)
    requests.push_back({"upper", {c.xml}});
  // All texts go in one call, and the answer at index i belongs to case i.
  const auto upper = testing::ask_python(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& u = upper[i].fields.at(0);
    const bool python =
        u.find("<!DOCTYPE") != std::string::npos || u.find("<!ENTITY") != std::string::npos;
    EXPECT_EQ(python, cases[i].refused) << cases[i].xml;
    EXPECT_EQ(has_declaration(cases[i].xml), cases[i].refused) << cases[i].xml;
    const Outcome out = intake(cases[i].xml);
    if (cases[i].refused) {
      EXPECT_EQ(out.value, "Invalid Android UI hierarchy");
      // An empty cause shows that no parser error lies behind the refusal.
      EXPECT_EQ(out.cause, "");
    } else {
      // Only the absence of a refusal matters here; well-formedness is the next test's subject.
      EXPECT_NE(out.value, "Invalid Android UI hierarchy");
    }
  }
}

// Well-formedness, namespaces and the root's name as ElementTree reads the same
// text: a parse error there is "Malformed" here with the same detail; another
// root than "hierarchy" is the caller's frame message.
TEST(UiIntake, ParsesAsElementTreeDoes) {
  // ElementTree spells a namespaced root "{urn:x}hierarchy", so both a prefix and a default
  // namespace make it another root. The text with the NUL gives its length, 12 characters plus the
  // NUL, because a plain literal would end before it.
  const std::vector<std::string> documents = {
      "",
      "   ",
      "<hierarchy/>",
      "<hierarchy>",
      "<hierarchy/>trailing",
      "<hierarchy/><hierarchy/>",
      "<hierarchy><node></hierarchy>",
      "<hierarchy>&undeclared;</hierarchy>",
      "<hierarchy t=\"&amp;&lt;&#233;&#x1F600;\"/>",
      "<hierarchy t=\"&#0;\"/>",
      "<hierarchy t=\"a\" t=\"b\"/>",
      "<a:hierarchy/>",
      "<hierarchy a:t=\"x\"/>",
      "<a:hierarchy xmlns:a=\"urn:x\"/>",
      "<hierarchy xmlns=\"urn:x\"/>",
      "<hierarchy xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" a:t=\"1\" b:t=\"2\"/>",
      "<node/>",
      "<Hierarchy/>",
      "\xEF\xBB\xBF<hierarchy/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><hierarchy t=\"\u00E9\"/>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><hierarchy/>",
      " <?xml version=\"1.0\"?><hierarchy/>",
      "<?xml version=\"1.0\" standalone=\"yes\"?>\n<hierarchy>\n</hierarchy>\n",
      "<!-- c --><?pi x?><hierarchy><![CDATA[<node>]]></hierarchy>",
      std::string("<hierarchy/>\0", 13),
      "<hierarchy>\x01</hierarchy>",
      "<hierarchy t='\xF0\x9F\x98\x80'/>",
      "<hierarchy>\n<node text=\"a\">\n<node text=\"b\"></node>\n</node>\n</hierarchy",
  };
  std::vector<testing::OracleRequest> requests;
  for (const auto& d : documents)
    requests.push_back({"etree_root", {d}});
  const auto answers = testing::ask_python(requests);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const Outcome out = intake(documents[i]);
    const auto& py = answers[i];
    if (!py.ok) {
      EXPECT_EQ(out.value, "Malformed Android UI hierarchy") << documents[i];
      // The Python side puts the exception's type before its text, so the prefix is added here and
      // the details must then be identical.
      EXPECT_EQ("ParseError: " + out.cause, py.error) << documents[i];
    } else if (py.fields.at(0) == "hierarchy") {
      EXPECT_TRUE(out.ok) << documents[i] << " " << out.value;
    } else {
      EXPECT_EQ(out.value, kFrameMessage) << documents[i] << " root " << py.fields[0];
    }
  }
}

TEST(UiIntake, ChecksTheRootBeforeTheFrameAndTheParseBeforeBoth) {
  struct Case {
    std::string xml;
    ScreenSize frame;
    std::string message;
  };
  const std::string ok_message(kFrameMessage);
  // The unclosed documents come with a frame of 0 by 0 and still report "Malformed", so the frame
  // is judged only once the text has parsed. In the last one the root is right and the error shows
  // only at the end of the text.
  const std::vector<Case> cases = {
      {"<hierarchy/>", {0, 1280}, ok_message},
      {"<hierarchy/>", {720, 0}, ok_message},
      {"<hierarchy/>", {-1, -1}, ok_message},
      {"<screen/>", {720, 1280}, ok_message},
      {"<screen>", {0, 0}, "Malformed Android UI hierarchy"},
      {"<hierarchy><node text=\"x\"/>", {0, 0}, "Malformed Android UI hierarchy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intake(c.xml, c.frame).value, c.message) << c.xml;
  }
  // One by one is the smallest frame with positive sides.
  EXPECT_TRUE(intake("<hierarchy/>", {1, 1}).ok);
}

TEST(UiIntake, VisitsEveryNodeBelowTheRootInDocumentOrder) {
  const std::string xml =
      "<hierarchy text=\"root\">"
      "<node text=\"1\"><node text=\"1.1\"><node/></node><node text=\"1.2\"/></node>"
      "<frame text=\"f\"><node text=\"2\"/></frame>"
      "<n:node xmlns:n=\"urn:x\" text=\"namespaced\"/>"
      "<node xmlns=\"urn:y\" text=\"default namespace\"/>"
      "<node xmlns:p=\"urn:z\" p:text=\"prefixed attribute\"/>"
      "</hierarchy>";
  // A parent comes before its children. Only elements called "node" outside any namespace are
  // visited: "frame" is passed over while its child "2" is not, and both namespaced nodes are left
  // out. The last "-" is the node whose only text attribute has a prefix, which does not count as
  // "text".
  EXPECT_EQ(intake(xml).value, "1|1.1|-|1.2|2|-|");
  EXPECT_EQ(intake("<hierarchy>\n</hierarchy>").value, "");
}

TEST(UiIntake, WhatTheVisitorRaisesPassesUnchanged) {
  // The first node already throws. The exception must keep its type and not become a hierarchy
  // error, so that a visitor can end the reading with an error of its own.
  EXPECT_THROW(read_ui_hierarchy("<hierarchy><node/><node/></hierarchy>", kFrame, kFrameMessage,
                                 [](const UiNode&) { throw ValueError("visitor"); }),
               ValueError);
}

TEST(UiNode, ReadsOnlyItsOwnAttributes) {
  // Names and values alternate, and the null pointer is the only mark of the end. "packages",
  // "content-descr" and "urn:x}package" contain or extend real names, so a lookup comparing only a
  // prefix or suffix would wrongly find them.
  const char* attributes[] = {"enabled",     "true", "clickable",     "True",
                              "text",        "",     "urn:x}package", "namespaced",
                              "packages",    "p",    "content-descr", "c",
                              "resource-id", "r",    nullptr};
  const UiNode node(attributes);
  EXPECT_TRUE(node.flag(UiAttribute::kEnabled, false));
  EXPECT_FALSE(node.flag(UiAttribute::kClickable, true));  // only the exact lower-case "true"
  // The attribute is absent here, so the fallback decides; for "clickable" above, the value
  // present overrides it.
  EXPECT_TRUE(node.flag(UiAttribute::kVisibleToUser, true));
  EXPECT_FALSE(node.flag(UiAttribute::kScrollable, false));
  // An empty value is still a value, distinct from the missing attributes below.
  EXPECT_EQ(node.attribute(UiAttribute::kText), std::optional<std::string_view>(""));
  EXPECT_EQ(node.attribute(UiAttribute::kPackage), std::nullopt);
  EXPECT_EQ(node.attribute(UiAttribute::kContentDesc), std::nullopt);
  EXPECT_EQ(node.attribute_or(UiAttribute::kPackage, "none"), "none");
  EXPECT_EQ(node.attribute_or(UiAttribute::kResourceId, "none"), "r");
}

}  // namespace
}  // namespace zuv::ui_intake_test
