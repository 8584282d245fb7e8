// The Teams message of a completed survey, as the webhook receives it.

#include "notif.hpp"
#include "asio/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "json/json.hpp"
#include "support/log_capture.hpp"
#include "teams/card.hpp"

namespace apptest {
namespace {

// Adds to HandlerTest a webhook address inside the sandbox and a builder of sample surveys, used
// by both the connector and the card tests.
class NotifTest : public HandlerTest {
 protected:
  // The default path carries a secret in its query, which the log tests check never reaches the
  // log.
  std::string Webhook(const std::string& path = "/webhook/channel?secret=webhook-secret") {
    return sandbox_->BaseURL() + path;
  }
  // Only the type, the satisfaction and the comment vary. The id, name and customer are fixed, and
  // the notation is 8, which the requete text shows.
  static salesforce::Survey Sample(std::string type, bool satisfied, std::string comment) {
    salesforce::Survey survey;
    survey.ID = "a0X000000000301";
    survey.Name = "SUR-000301";
    survey.Type = std::move(type);
    survey.CustomerName = "Boulangerie Martin";
    survey.Reponses.Global.Satisfy = satisfied;
    survey.Reponses.Global.Comment = std::move(comment);
    survey.Reponses.Requete.Notation = 8;
    return survey;
  }
};

TEST_F(NotifTest, BodyBytesByTypeAndSatisfaction) {
  struct Case {
    std::string type;
    bool satisfied;
    std::string comment, body;
  };
  const std::string happy = "Nouvelle satisfaction client reçue ! 😇";
  const std::string angry = "Nouvelle satisfaction client reçue ! 😡";
  const Case cases[] = {
      {"Commande", true, "<b>&",
       R"({"title":")" + happy +
           R"(","text":"commande: Boulangerie Martin \u003c\u003cb\u003e\u0026\u003e"})"},
      {"Commande", false, "ligne 1\nligne \"2\"\xFF",
       R"({"title":")" + angry +
           R"(","text":"commande: Boulangerie Martin \u003cligne 1\nligne \"2\"\ufffd\u003e"})"},
      {"Requête", true, "",
       R"({"title":")" + happy + R"(","text":"requete: Boulangerie Martin 8"})"},
      {"commande", false, "",
       R"({"title":")" + angry + R"(","text":"requete: Boulangerie Martin 8"})"},
      {"", true, "", R"({"title":")" + happy + R"(","text":"requete: Boulangerie Martin 8"})"},
      {"Commande", true, "\x01\b\f\t\r\x1f\x7f\u2028\\/",
       R"({"title":")" + happy +
           R"(","text":"commande: Boulangerie Martin \u003c\u0001\u0008\u000c\t\r\u001f)"
           "\x7f"
           R"(\u2028\\/\u003e"})"},
  };
  // Both titles have the same byte size, so the room left for text under kTeamsMaxBodyBytes is the
  // same for either one.
  EXPECT_EQ(happy.size(), 42u);
  EXPECT_EQ(angry.size(), 42u);
  for (const Case& c : cases) {
    // The sandbox's recorded messages are cleared so that each case sees exactly one.
    sandbox_->Reset();
    asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample(c.type, c.satisfied, c.comment)));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u) << c.type;
    EXPECT_EQ(messages[0]["body"], c.body) << c.type;
    EXPECT_EQ(messages[0]["kind"], "connector");
    EXPECT_EQ(messages[0]["method"], "POST");
    EXPECT_EQ(messages[0]["target"], "/webhook/channel?secret=webhook-secret");
    EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  }
}

// The card as written on the wire. The helpers take texts already escaped as JSON.
const std::string kCardHead =
    R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
    R"("contentUrl":null,"content":{"type":"AdaptiveCard",)"
    R"("$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4",)"
    R"("body":[{"type":"TextBlock","text":")";
// Closes the title TextBlock in its plain colour; kAttentionTitleTail below is the dissatisfied
// form.
const std::string kTitleTail = R"(","weight":"Bolder","size":"Medium","wrap":true})";
const std::string kCardTail = "]}}]}";
const std::string kHappy = "Nouvelle satisfaction client reçue ! 😇";
const std::string kAngry = "Nouvelle satisfaction client reçue ! 😡";
// The UTF-8 bytes of U+FFFD, which replaces each byte that does not belong to valid UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

// The text must already be JSON-escaped; the helper only wraps it.
std::string plain(const std::string& text) {
  return R"({"type":"TextRun","text":")" + text + R"("})";
}
std::string bold(const std::string& text) {
  return R"({"type":"TextRun","text":")" + text + R"(","weight":"Bolder"})";
}
// The cut marker as JSON text, and its run, as it ends a cut text.
const std::string kMarkerText = "\\n… (message tronqué)";
// The marker is its own plain run, placed after the last run of a cut line; its "\\n" is the JSON
// escape of a newline.
const std::string kMarkerRun = plain(kMarkerText);

// spaced adds Medium spacing, which marks a line that follows one or more blank lines in the
// source text.
std::string line(const std::vector<std::string>& runs, bool spaced = false) {
  std::string out = spaced ? R"({"type":"RichTextBlock","spacing":"Medium","inlines":[)"
                           : R"({"type":"RichTextBlock","inlines":[)";
  for (std::size_t i = 0; i < runs.size(); ++i) out += (i ? "," : "") + runs[i];
  return out + "]}";
}

// The expected card for AdaptiveCardBody: the title block, then each line block after a comma.
std::string cardOf(const std::string& title, const std::vector<std::string>& lines) {
  std::string out = kCardHead + title + kTitleTail;
  for (const std::string& l : lines) out += "," + l;
  return out + kCardTail;
}

// `card` with the marker run added at the end of its last line.
std::string withMarker(const std::string& card) {
  // Every card ends with the last line's "]}" followed by kCardTail. Cutting both off leaves end
  // just inside the inlines array, so ",marker" lands as the last run. For example "...[A]}]}}]}"
  // becomes "...[A,marker]}]}}]}".
  const std::size_t end = card.size() - kCardTail.size() - 2;  // before the last line's "]}"
  return card.substr(0, end) + "," + kMarkerRun + card.substr(end);
}

// Card tests switch the global format to adaptive-card, and TearDown clears it again so later
// tests see the empty setting.
class CardTest : public NotifTest {
 protected:
  void SetUp() override {
    NotifTest::SetUp();
    serviceSettings.teamsMessageFormat = "adaptive-card";
  }
  void TearDown() override { serviceSettings.teamsMessageFormat = ""; }
};

// The org's base address; the record button is built from it with
// "/lightning/r/Survey__c/<id>/view" appended.
const std::string kInstance = "https://kandomire.my.salesforce.com";

// The survey card as written on the wire. The helpers take texts already escaped as JSON.
std::string fact(const std::string& label, const std::string& value) {
  return R"({"title":")" + label + R"(","value":")" + value + R"("})";
}
// One block per comment line, with a single plain run; spaced marks a line that follows an empty
// one.
std::string commentLine(const std::string& text, bool spaced = false) {
  return (spaced ? R"({"type":"RichTextBlock","spacing":"Medium","inlines":[)"
                 : R"({"type":"RichTextBlock","inlines":[)") +
         plain(text) + "]}";
}
// A survey with no comment shows the italic word "aucun" in place of its lines.
const std::string kNoComment =
    R"({"type":"RichTextBlock","inlines":[{"type":"TextRun","text":"aucun","italic":true}]})";
// The title of a customer who is not satisfied is in the attention colour.
const std::string kAttentionTitleTail =
    R"(","weight":"Bolder","size":"Medium","color":"Attention","wrap":true})";
std::string surveyCard(const std::string& title, const std::vector<std::string>& facts,
                       const std::vector<std::string>& comment, const std::string& record) {
  std::string out = kCardHead + title + (title == kAngry ? kAttentionTitleTail : kTitleTail) +
                    R"(,{"type":"FactSet","facts":[)";
  for (std::size_t i = 0; i < facts.size(); ++i) out += (i ? "," : "") + facts[i];
  out += R"(]},{"type":"TextBlock","text":"Commentaire","weight":"Bolder","wrap":true,)"
         R"("spacing":"Medium"})";
  for (const std::string& block : comment) out += "," + block;
  out += "]";
  if (!record.empty())
    out += R"(,"actions":[{"type":"Action.OpenUrl","title":"Ouvrir dans Salesforce","url":")" +
           record + R"("}])";
  return out + "}}]}";
}

// Fact values are escaped for Markdown, so "-" in the name and "<" and ">" in the parent get a
// backslash, and & is only JSON-escaped. Commande answers that are not set show "non renseigné". A
// notation of 7.5 becomes "7\.5 / 10". An instance ending in "/" gives the same record address as
// one without it.
TEST_F(CardTest, FactsTheCommentAsTypedAndTheButtonToTheRecord) {
  salesforce::Survey order = Sample("Commande", true,
                                    "Voir [clic](https://evil.example) **x** _y_\n\n<i>é</i> & "
                                    "\"c'est\"\r\n&lt;b&gt; \xFF\xC3");
  order.ContactName = "Julie O'Neil";
  order.ParentName = "CMD-42 <urgent> & co";
  order.ParentOwner = "Paul";
  order.Reponses.Commande.ConformiteAttentes = "Satisfait";
  order.Reponses.Commande.PonctualiteInterlocuteur = "Neutre";
  order.Reponses.Commande.UtilisationProduits = "Très satisfait";
  salesforce::Survey request = Sample("Requête", false, "");
  request.ContactName = "Julie Martin";
  request.ParentName = "Livraison en retard";
  request.ParentOwner = "Paul";
  request.Reponses.Global.ReadyToRecommand = true;
  // A non-integer notation, so the test shows its dot being escaped as Markdown.
  request.Reponses.Requete.Notation = 7.5;
  // A record whose lookups are empty, without a name of its own.
  salesforce::Survey other = request;
  other.Type = "";
  other.Name = other.CustomerName = other.ContactName = other.ParentName = other.ParentOwner = "";
  other.Reponses.Requete.Notation = 0;
  // kind is the label of the parent fact, which follows the survey's type.
  auto requestFacts = [](const std::string& kind, const std::string& note) {
    return std::vector<std::string>{fact("Questionnaire", R"(SUR\\-000301)"),
                                    fact("Client", "Boulangerie Martin"),
                                    fact("Contact", "Julie Martin"),
                                    fact(kind, "Livraison en retard"),
                                    fact("Responsable", "Paul"),
                                    fact("Satisfait", "non"),
                                    fact("Note", note),
                                    fact("Prêt à recommander", "oui")};
  };
  // An empty name shows this text; a notation of 0 shows the feminine "non renseignée".
  const std::string none = "non renseigné";
  const std::vector<std::string> emptyFacts = {
      fact("Questionnaire", none),    fact("Client", none),
      fact("Contact", none),          fact("Dossier", none),
      fact("Responsable", none),      fact("Satisfait", "non"),
      fact("Note", "non renseignée"), fact("Prêt à recommander", "oui")};
  // The button's target for every case that has an instance.
  const std::string record = kInstance + "/lightning/r/Survey__c/a0X000000000301/view";
  const struct {
    salesforce::Survey survey;
    std::string instance;
    std::string body;
  } cases[] = {
      {order, kInstance,
       surveyCard(kHappy,
                  {fact("Questionnaire", R"(SUR\\-000301)"), fact("Client", "Boulangerie Martin"),
                   fact("Contact", "Julie O'Neil"),
                   fact("Commande", R"(CMD\\-42 \\\u003curgent\\\u003e \u0026 co)"),
                   fact("Responsable", "Paul"), fact("Satisfait", "oui"),
                   fact("Conformité à ses attentes", "Satisfait"),
                   fact("Délais de livraison", "non renseigné"),
                   fact("Ponctualité de l’interlocuteur", "Neutre"),
                   fact("Qualité des échanges", "non renseigné"),
                   fact("Utilisation des produits et services", "Très satisfait"),
                   fact("Prêt à recommander", "non")},
                  // Markdown and markup stay as typed; an empty line gives a gap; the bytes that
                  // are not UTF-8 become U+FFFD.
                  {commentLine("Voir [clic](https://evil.example) **x** _y_"),
                   commentLine(R"(\u003ci\u003eé\u003c/i\u003e \u0026 \"c'est\")", true),
                   commentLine(R"(\u0026lt;b\u0026gt; \ufffd\ufffd)")},
                  record)},
      {request, kInstance + "/",
       surveyCard(kAngry, requestFacts("Requête", "7\\\\.5 / 10"), {kNoComment}, record)},
      // Without the org's address (not logged in yet), no button.
      {other, "", surveyCard(kAngry, emptyFacts, {kNoComment}, "")},
  };
  // SendTeamsNotif is given the instance as its third argument; an empty one drops the button.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.survey.Type);
    sandbox_->Reset();
    asiorun::RunToEnd(SendTeamsNotif(Webhook(), c.survey, c.instance));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["body"], c.body);
    EXPECT_EQ(messages[0]["kind"], "adaptive-card");
    EXPECT_EQ(messages[0]["method"], "POST");
    EXPECT_EQ(messages[0]["target"], "/webhook/channel?secret=webhook-secret");
    EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  }
}

// Teams reads the connector text as Markdown that holds HTML, and a card's fact values as
// Markdown. Whatever a customer typed, in a comment or in a name, reaches it escaped for that,
// and the card's comment runs hold it as typed.
TEST_F(CardTest, RealTemplatesEscapeMarkdownAndMarkupInEveryValue) {
  // The real templates from the source tree replace the fixture's, so the connector text under
  // test is the one the service ships.
  std::string error;
  tpl = tmpl::Set::LoadGlob(std::string(SURVEY_SOURCE_DIR) + "/templates/*.html", error);
  ASSERT_TRUE(tpl) << error;
  // typed is what the customer entered. The connector text escapes Markdown with backslashes and
  // HTML with entities (&lt;, &#34;, &#39;, &amp;). A card fact escapes the same Markdown, plus
  // "<" and ">" with a backslash, but keeps quotes, & and existing entities as typed. A typed
  // backslash before punctuation is doubled in both.
  const struct {
    std::string typed;
    std::string escaped;  // in the connector text
    std::string fact;     // a fact's value in the card
  } cases[] = {
      {"[Votre facture](https://evil.example/phish)",
       R"(\[Votre facture\]\(https://evil\.example/phish\))",
       R"(\[Votre facture\]\(https://evil\.example/phish\))"},
      {"![x](https://evil.example/p.png)", R"(\!\[x\]\(https://evil\.example/p\.png\))",
       R"(\!\[x\]\(https://evil\.example/p\.png\))"},
      {"**Urgent** __x__ *y* ~~z~~ `code`", R"(\*\*Urgent\*\* \_\_x\_\_ \*y\* \~\~z\~\~ \`code\`)",
       R"(\*\*Urgent\*\* \_\_x\_\_ \*y\* \~\~z\~\~ \`code\`)"},
      {R"(<b>x</b> <a href="https://evil.example">ici</a>)",
       R"(&lt;b&gt;x&lt;/b&gt; &lt;a href=&#34;https://evil\.example&#34;&gt;ici&lt;/a&gt;)",
       R"(\<b\>x\</b\> \<a href="https://evil\.example"\>ici\</a\>)"},
      {"# Titre\n- point\n1. un\n> cité\n| a | b |",
       "\\# Titre\n\\- point\n1\\. un\n&gt; cité\n\\| a \\| b \\|",
       "\\# Titre\n\\- point\n1\\. un\n\\> cité\n\\| a \\| b \\|"},
      {R"(l'équipe "Dupont & Fils" &lt;3 &#35; \*{+})",
       R"(l&#39;équipe &#34;Dupont &amp; Fils&#34; &amp;lt;3 &amp;\#35; \\\*\{\+\})",
       R"(l'équipe "Dupont & Fils" &lt;3 &#35; \\\*\{\+\})"},
  };
  for (const auto& c : cases) {
    // Each value is checked under both types, since they render through different templates.
    for (const std::string type : {"Commande", "Requête"}) {
      SCOPED_TRACE(type + ": " + c.typed);
      salesforce::Survey survey = Sample(type, true, c.typed);
      // The same typed value fills every name, so every fact and labelled line must carry the same
      // escaped form.
      survey.CustomerName = survey.ContactName = survey.ParentName = survey.ParentOwner = c.typed;
      survey.Reponses.Commande.DelaisLivraison = c.typed;
      // The parent fact's label is the type itself; "Délais de livraison" is shown only for
      // Commande.
      std::vector<std::string> labels = {"Client", "Contact", type, "Responsable"};
      if (type == "Commande") labels.push_back("Délais de livraison");

      sandbox_->Reset();
      // The survey is sent once in each format: messages[0] is the connector and messages[1] the
      // card. Only the card call gets the instance.
      serviceSettings.teamsMessageFormat = "connector";
      asiorun::RunToEnd(SendTeamsNotif(Webhook(), survey));
      serviceSettings.teamsMessageFormat = "adaptive-card";
      asiorun::RunToEnd(SendTeamsNotif(Webhook(), survey, kInstance));
      nlohmann::json messages = sandbox_->Messages();
      ASSERT_EQ(messages.size(), 2u);

      const std::string text =
          nlohmann::json::parse(messages[0]["body"].get<std::string>())["text"];
      // The raw typed value must not appear anywhere in the connector text.
      EXPECT_EQ(text.find(c.typed), std::string::npos) << text;
      labels.push_back("Commentaire");
      for (const std::string& label : labels) {
        const std::string value = "<b>" + label + " :</b> " + c.escaped;
        // Each labelled value reads "<b>label :</b> value". It is followed by "<br>", except the
        // comment, which ends the text.
        EXPECT_TRUE(label == "Commentaire" ? text.ends_with(value)
                                           : text.find(value + "<br>") != std::string::npos)
            << label << " in\n"
            << text;
      }
      // The comment is checked in the card's blocks, not as a fact, so its label is removed again.
      labels.pop_back();

      const nlohmann::json content = nlohmann::json::parse(
          messages[1]["body"].get<std::string>())["attachments"][0]["content"];
      std::size_t found = 0;
      // The facts sit in body[1]. Unlabelled facts are skipped, and found shows that every label
      // was present.
      for (const nlohmann::json& f : content["body"][1]["facts"]) {
        if (std::find(labels.begin(), labels.end(), f["title"]) == labels.end()) continue;
        ++found;
        EXPECT_EQ(f["value"], c.fact) << f["title"];
      }
      EXPECT_EQ(found, labels.size());
      // The comment's blocks, after the title, the facts and the label: one run a line.
      std::string comment;
      // Blocks 0 to 2 are the title, the facts and the "Commentaire" heading. These inputs have no
      // blank lines, so each remaining block is one source line, and joining them with "\n" must
      // give back exactly what was typed.
      for (std::size_t i = 3; i < content["body"].size(); ++i) {
        const nlohmann::json& block = content["body"][i];
        EXPECT_EQ(block["type"], "RichTextBlock");
        ASSERT_EQ(block["inlines"].size(), 1u);
        comment += (i > 3 ? "\n" : "") + block["inlines"][0]["text"].get<std::string>();
      }
      EXPECT_EQ(comment, c.typed);
    }
  }
}

// AdaptiveCardBody turns connector-style text into lines of runs. Any case of <br>, <br/> or <br
// /> ends a line, and <b>...</b> makes bold runs; adjacent bold pieces merge ("xy") and empty bold
// is dropped. Named references amp, lt, gt, quot and apos are decoded, as are decimal and hex
// numbers. Leading blank lines and blank lines between lines make the next line spaced. Each
// invalid byte, including each byte of a truncated sequence, becomes one U+FFFD, and a stray </b>
// is dropped.
TEST(TeamsCard, TextBecomesLinesOfPlainAndBoldRuns) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a<BR>b<br/>c<Br  />d<br>",
       {line({plain("a")}), line({plain("b")}), line({plain("c")}), line({plain("d")})}},
      {"<b>x</b><B>y</B>z <b></b>", {line({bold("xy"), plain("z")})}},
      {"&amp;&lt;&gt;&quot;&#34;&#39;&apos;&#x41;&#X42;&#0067;&#xe9;&#x1F607;",
       {line({plain(R"(\u0026\u003c\u003e\"\"''ABCé😇)")})}},
      // Anything else that looks like markup is text.
      {"&nbsp; &amp &#; &#x; &#0; &#xD800; &#x110000; &#123456789; & <i>x</i> <b x> <br x> "
       "<strong> <b",
       {line({plain(R"(\u0026nbsp; \u0026amp \u0026#; \u0026#x; \u0026#0; \u0026#xD800; )"
                    R"(\u0026#x110000; \u0026#123456789; \u0026 \u003ci\u003ex\u003c/i\u003e )"
                    R"(\u003cb x\u003e \u003cbr x\u003e \u003cstrong\u003e \u003cb)")})}},
      {"**x** [l](https://e.example) _y_ # h `c`",
       {line({plain("**x** [l](https://e.example) _y_ # h `c`")})}},
      // Blanks as in HTML: one for a run, none at either end of a line.
      {"  a \t\n b&#32;&#10;c  <br>\n  <br>\n <b> d </b> e \r\n",
       {line({plain("a b c")}), line({bold("d"), plain(" e")}, true)}},
      {"<br><br>a<br><br><br>b<br><b> </b><br>",
       {line({plain("a")}, true), line({plain("b")}, true)}},
      {"\xFF\xC3(\xE2\x82\xC3\xA9 \xC3</b>\xA9",
       {line({plain(kFFFD + kFFFD + "(" + kFFFD + kFFFD + "é " + kFFFD + kFFFD)})}},
      // A backslash before ASCII punctuation is that character, as text; any other is text.
      {"\x01\b\t\"\\/\xE2\x80\xA8", {line({plain(R"(\u0001\u0008 \"/\u2028)")})}},
      {R"(\*\*x\*\* \[l\]\(u\) \_ \# \\ \a \é \ \)",
       {line({plain(R"(**x** [l](u) _ # \\ \\a \\é \\ \\)")})}},
      {R"(\<b\>x\</b> \&amp; \&#39; &#92;* \<br>y)",
       {line(
           {plain(R"(\u003cb\u003ex\u003c/b\u003e \u0026amp; \u0026#39; \\* \u003cbr\u003ey)")})}},
      {R"(a\<br>b\ <br>c\)", {line({plain(R"(a\u003cbr\u003eb\\)")}), line({plain(R"(c\\)")})}},
  };
  for (const auto& c : cases) {
    const std::string body = AdaptiveCardBody(kAngry, c.text);
    EXPECT_EQ(body, cardOf(kAngry, c.lines)) << testing::PrintToString(c.text);
    // Every body must also be well-formed JSON.
    EXPECT_TRUE(nlohmann::json::accept(body));
  }
}

// The longest body holds the envelope, the title and as much of the text as fits.
TEST(TeamsCard, TextThatFillsTheBodyExactlyIsKept) {
  const std::size_t room = kTeamsMaxBodyBytes - cardOf(kHappy, {line({plain("")})}).size();
  const std::string fits = std::string(room, 'a');
  EXPECT_EQ(AdaptiveCardBody(kHappy, fits), cardOf(kHappy, {line({plain(fits)})}));
  EXPECT_EQ(AdaptiveCardBody(kHappy, fits).size(), kTeamsMaxBodyBytes);

  // One byte more and the text is cut to make room for the marker.
  const std::string kept(room - 1 - kMarkerRun.size(), 'a');
  // The kept text loses 1 byte plus the marker run's size, which together pay for the comma and
  // the marker's run: base + kept + 1 + marker = base + room = the cap.
  const std::string cut = cardOf(kHappy, {line({plain(kept), kMarkerRun})});
  EXPECT_EQ(cut.size(), kTeamsMaxBodyBytes);
  EXPECT_EQ(AdaptiveCardBody(kHappy, fits + "b"), cut);
  EXPECT_EQ(AdaptiveCardBody(kHappy, std::string(100'000, 'a')), cut);
  // Tags and blanks take no room until a character follows them.
  EXPECT_EQ(AdaptiveCardBody(kHappy, kept + "<b> \n<br>" + std::string(room, 'b')), cut);
}

// Texts made of one unit repeated until they are far too long, and where a cut may fall inside the
// unit: only between two tags, references, escapes or characters.
struct CutCase {
  std::string unit;
  std::vector<std::size_t> offsets;
};
const CutCase kCutCases[] = {
    {"€", {0}},
    {"😇a", {0, 4}},
    {"&amp;", {0}},
    {"&#x1F607;", {0}},
    {"&lt;b&gt;", {0, 4, 5}},
    {"<b>x</b> y", {0, 3, 4, 8, 9}},
    {"a<BR/>", {0, 1}},
    {"é\xFF\n<br>", {0, 2, 3, 4}},
    {"\xE2\x82", {0, 1}},
    {"&#34;\"\x01", {0, 5, 6}},
    {"\\*", {0}},
    {"\\\\", {0}},
    {"\\a", {0, 1}},
    {"\\&lt;", {0, 2, 3, 4}},
};

// For each unit, the body of a text far over the cap must equal the longest allowed head that
// still fits once the marker is added.
TEST(TeamsCard, CutFallsOnlyBetweenTagsReferencesAndCharacters) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(testing::PrintToString(c.unit));
    std::string text;
    while (text.size() < 3 * kTeamsMaxBodyBytes) text += c.unit;
    // The head ending at each allowed place, as a card with the marker when that fits. The heads
    // grow with their index; the body is the longest one that fits.
    auto marked = [&](std::size_t index) -> std::optional<std::string> {
      // index counts allowed places in order. For example, with unit "😇a" (offsets 0 and 4), index
      // 5 gives 2 * 5 + 4 = 14 bytes.
      const std::size_t size =
          index / c.offsets.size() * c.unit.size() + c.offsets[index % c.offsets.size()];
      // When the head alone is already cut, or the head plus the marker passes the cap, that place
      // does not fit.
      const std::string card = AdaptiveCardBody(kHappy, text.substr(0, size));
      if (card.ends_with(kMarkerRun + "]}" + kCardTail)) return std::nullopt;  // cut itself
      std::string result = withMarker(card);
      if (result.size() > kTeamsMaxBodyBytes) return std::nullopt;
      return result;
    };
    std::size_t fits = c.offsets.size();  // one unit always fits
    // The index one past all whole units in text, which is far too long. The binary search keeps
    // marked(fits) true and marked(tooLong) false until the two are adjacent.
    std::size_t tooLong = text.size() / c.unit.size() * c.offsets.size();
    ASSERT_TRUE(marked(fits));
    ASSERT_FALSE(marked(tooLong));
    while (tooLong - fits > 1) {
      const std::size_t middle = fits + (tooLong - fits) / 2;
      (marked(middle) ? fits : tooLong) = middle;
    }
    // The full text must give exactly the card of the largest fitting place, and that card must
    // still be valid JSON.
    const std::string body = AdaptiveCardBody(kHappy, text);
    EXPECT_EQ(body, marked(fits));
    EXPECT_LE(body.size(), kTeamsMaxBodyBytes);
    EXPECT_TRUE(nlohmann::json::accept(body));
  }
}

// A 40,000-character comment in both formats. In the survey card the marker is its own block after
// the last comment block, and the button still follows. The connector body is cut to exactly the
// cap.
TEST_F(CardTest, HugeCommentArrivesCutInEitherFormat) {
  // The first send uses the card format set by CardTest and passes the instance; the second, after
  // the switch, uses the connector.
  const std::string comment = "é" + std::string(40'000, 'x');
  asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Commande", true, comment), kInstance));
  serviceSettings.teamsMessageFormat = "connector";
  asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Commande", true, comment)));
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string card = messages[0]["body"];
  EXPECT_LE(card.size(), kTeamsMaxBodyBytes);
  // The card must come within a few bytes of the cap, showing the cut keeps nearly all the room.
  EXPECT_GT(card.size(), kTeamsMaxBodyBytes - 8);
  EXPECT_EQ(messages[0]["kind"], "adaptive-card");
  EXPECT_NE(
      card.find(
          R"x(xxx"}]},{"type":"RichTextBlock","inlines":[{"type":"TextRun","text":"… (message tronqué)"}]}],"actions")x"),
      std::string::npos)
      << card;
  const std::string connector = messages[1]["body"];
  EXPECT_EQ(messages[1]["kind"], "connector");
  EXPECT_EQ(connector.size(), kTeamsMaxBodyBytes);
  EXPECT_TRUE(connector.ends_with("xxx" + kMarkerText + "\"}")) << connector.substr(0, 200);
  EXPECT_TRUE(nlohmann::json::accept(connector));
}

// The connector object as written on the wire, from a text already escaped as JSON.
std::string connectorOf(const std::string& title, const std::string& text) {
  return R"({"title":")" + title + R"(","text":")" + text + R"("})";
}

// Here room is the cap minus an empty connector object. A cut text keeps room minus the marker's
// escaped size, so the cut body also hits the cap exactly.
TEST(TeamsConnector, TextThatFillsTheBodyExactlyIsKept) {
  const std::size_t room = kTeamsMaxBodyBytes - connectorOf(kHappy, "").size();
  const std::string fits(room, 'a');
  EXPECT_EQ(ConnectorBody(kHappy, fits), connectorOf(kHappy, fits));
  EXPECT_EQ(ConnectorBody(kHappy, fits).size(), kTeamsMaxBodyBytes);
  // Tags pass through the connector as JSON escapes of "<" and ">"; nothing in them is read as
  // markup.
  EXPECT_EQ(ConnectorBody(kHappy, "<b>Note :</b> 8<br>"),
            connectorOf(kHappy, R"(\u003cb\u003eNote :\u003c/b\u003e 8\u003cbr\u003e)"));

  // One byte more and the text is cut to make room for the marker.
  const std::string cut =
      connectorOf(kHappy, std::string(room - kMarkerText.size(), 'a') + kMarkerText);
  EXPECT_EQ(cut.size(), kTeamsMaxBodyBytes);
  EXPECT_EQ(ConnectorBody(kHappy, fits + "b"), cut);
  EXPECT_EQ(ConnectorBody(kHappy, std::string(100'000, 'a')), cut);
}

TEST(TeamsConnector, CutFallsOnlyBetweenTagsReferencesAndCharacters) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(testing::PrintToString(c.unit));
    std::string text;
    while (text.size() < 3 * kTeamsMaxBodyBytes) text += c.unit;
    // The escaped size of the head that ends at each allowed place; the longest that fits with
    // the marker is the one kept.
    auto escaped = [](const std::string& piece) { return json::Quote(piece).size() - 2; };
    const std::size_t unitSize = escaped(c.unit);
    // The escaped bytes left for the head once the empty object and the marker are taken out of
    // the cap.
    const std::size_t room =
        kTeamsMaxBodyBytes - connectorOf(kHappy, "").size() - kMarkerText.size();
    std::size_t kept = 0;
    // Allowed places are tried in order, unit by unit. kept records the raw byte length of the
    // last place that fits, and the first place that overflows ends both loops.
    for (std::size_t units = 0;; ++units) {
      bool fitted = false;
      for (std::size_t offset : c.offsets) {
        if (units * unitSize + escaped(c.unit.substr(0, offset)) > room) break;
        kept = units * c.unit.size() + offset;
        fitted = true;
      }
      if (!fitted) break;
    }
    const std::string body = ConnectorBody(kHappy, text);
    const std::string head = text.substr(0, kept);
    // The expected body is the kept head escaped, with its quotes stripped, followed by the
    // marker.
    EXPECT_EQ(body, connectorOf(kHappy, json::Quote(head).substr(1, escaped(head)) + kMarkerText));
    EXPECT_LE(body.size(), kTeamsMaxBodyBytes);
    EXPECT_TRUE(nlohmann::json::accept(body));
  }
}

// With the card format, a 400 from the webhook gives TeamsOutcome::Refused, and the status and the
// webhook's body are logged as they are for the connector.
TEST_F(CardTest, FailingStatusAsForTheConnectorAndNoTemplateNeeded) {
  std::string error;
  // The card does not take the message templates: none of them needs to exist.
  tpl = tmpl::Set::Parse({{"t.html", R"({{define "base"}}{{end}})"}}, error);
  ASSERT_TRUE(tpl) << error;
  // The sandbox's webhook is set to answer 400 with the body "Bad card".
  sandbox_->Admin("POST", "webhook/behaviour", {{"status", 400}, {"body", "Bad card"}});
  testsupport::LogCapture log;
  EXPECT_EQ(asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Requête", true, ""))),
            TeamsOutcome::Refused);
  const std::string text = log.Finish();
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["kind"], "adaptive-card");
  EXPECT_NE(text.find("code de retour HTTP : 400\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Bad card"), std::string::npos) << text;
}

// A template that renders nothing still sends a message, with an empty text.
TEST_F(NotifTest, EmptyTextIsStillSent) {
  std::string error;
  tpl = tmpl::Set::Parse({{"t.html", R"({{define "teams-message-requete"}}{{end}})"}}, error);
  ASSERT_TRUE(tpl) << error;
  asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Requête", true, "")));
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["body"], R"({"title":"Nouvelle satisfaction client reçue ! 😇","text":""})");
}

// Commande has no template in this set, and Requête's fails on an unknown field while executing.
// In both cases nothing is sent and nothing is logged.
TEST_F(NotifTest, MissingOrFailingTemplateSendsAndLogsNothing) {
  std::string error;
  tpl = tmpl::Set::Parse({{"t.html", R"({{define "teams-message-requete"}}{{.Nope}}{{end}})"}},
                         error);
  ASSERT_TRUE(tpl) << error;
  testsupport::LogCapture log;
  asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Commande", true, "")));  // no such template
  asiorun::RunToEnd(
      SendTeamsNotif(Webhook(), Sample("Requête", true, "")));  // fails while executing
  EXPECT_EQ(log.Finish(), "");
  EXPECT_TRUE(sandbox_->Messages().empty());
}

// A status outside 2xx logs two lines: one naming only the webhook's origin, without its path or
// secret, and one with the response body. A 200 logs nothing.
TEST_F(NotifTest, StatusOutsideTwoHundredsIsLoggedWithoutTheWebhookSecret) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> lines;  // after the date and time
  };
  const std::string origin = sandbox_->BaseURL();
  const std::string first =
      "Erreur pour la requete POST vers '" + origin + "' code de retour HTTP : ";
  const Case cases[] = {
      {200, "ignored", {}},
      {400, "Bad payload", {first + "400", "Bad payload"}},
      {500, "", {first + "500", ""}},
      // A body's control bytes are escaped: it cannot forge a line of its own.
      {404,
       "a\nb\r\n2026/01/01 00:00:00 [INFO] forged",
       {first + "404", "a\\nb\\r\\n2026/01/01 00:00:00 [INFO] forged"}},
  };
  // The prefix is "YYYY/MM/DD HH:MM:SS ", 10 + 1 + 8 + 1 = 20 bytes, which is what substr(20)
  // removes.
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const Case& c : cases) {
    sandbox_->Reset();
    sandbox_->Admin("POST", "webhook/behaviour", {{"status", c.status}, {"body", c.body}});
    testsupport::LogCapture log;
    asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Requête", true, "")));
    std::string text = log.Finish();
    EXPECT_EQ(text.find("webhook-secret"), std::string::npos);
    std::vector<std::string> lines;
    // Splits the log into lines at each newline.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      ASSERT_TRUE(std::regex_search(line, stamp)) << line;
      line = line.substr(20);
      EXPECT_EQ(line, c.lines[i]);
    }
  }
}

// 307 and 308 resend the POST with its body to the new location; 303 and 301 follow with a GET and
// no body. The sandbox records both the first request and the redirected one.
TEST_F(NotifTest, RedirectsKeepOrDropTheBody) {
  struct Case {
    int status;
    std::string method;
    bool body;
  };
  for (const Case& c : {Case{307, "POST", true}, Case{308, "POST", true}, Case{303, "GET", false},
                        Case{301, "GET", false}}) {
    sandbox_->Reset();
    sandbox_->Admin("POST", "webhook/behaviour",
                    {{"redirect", c.status}, {"location", "/webhook/moved"}});
    asiorun::RunToEnd(SendTeamsNotif(Webhook(), Sample("Requête", true, "")));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 2u) << c.status;
    EXPECT_EQ(messages[1]["method"], c.method) << c.status;
    EXPECT_EQ(messages[1]["target"], "/webhook/moved");
    EXPECT_EQ(messages[1]["body"].get<std::string>().empty(), !c.body) << c.status;
  }
}

// A loopback address on port 1 and an unparsable address both log an error and return. The first
// is named only by its origin, the second by "une adresse invalide", so neither its path nor the
// raw string is logged.
TEST_F(NotifTest, UnreachableWebhookIsLoggedAndTheServiceGoesOn) {
  testsupport::LogCapture log;
  asiorun::RunToEnd(
      SendTeamsNotif("http://127.0.0.1:1/webhook/secret-path?k=v", Sample("Requête", true, "")));
  asiorun::RunToEnd(SendTeamsNotif("not a url", Sample("Requête", true, "")));
  std::string text = log.Finish();
  EXPECT_NE(text.find("[ERROR] Échec de l'envoi de la notification Teams vers "
                      "'http://127.0.0.1:1' :"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] Échec de l'envoi de la notification Teams vers une adresse "
                      "invalide :"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret-path"), std::string::npos);
  EXPECT_EQ(text.find("not a url"), std::string::npos);
}

}  // namespace
}  // namespace apptest
