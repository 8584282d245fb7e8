// Markup, quotes, NUL and invalid UTF-8 in every text the page prints, from the records and
// from the form, through the real service and its real templates: escaped, never raw.
//
// Each hostile text is wrapped in markers naming its field ("[[objet:" ... ":objet]]"), so that
// every place the page prints it can be found and compared with the escaped form exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile/service.hpp"
#include "support/http_client.hpp"

namespace hostiletest {
namespace {

using MarkupTest = HostileTest;

struct Hostile {
  std::string name;
  std::string text;     // what the record or the form holds
  std::string escaped;  // what the page must print instead
};

// Valid UTF-8 texts: what a record can hold (the org speaks JSON) and a form can post.
const std::vector<Hostile>& hostileTexts() {
  static const std::vector<Hostile> texts = {
      {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute", "\"onmouseover=\"x", "&#34;onmouseover=&#34;x"},
      {"apostrophe", "'", "&#39;"},
      {"entity", "&amp;", "&amp;amp;"},
      {"textarea", "</textarea><b>", "&lt;/textarea&gt;&lt;b&gt;"},
      {"comment", "--><!--", "--&gt;&lt;!--"},
      {"nul", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"unicode", "Café ☕ — 😇 \xE2\x80\xA8", "Café ☕ — 😇 \xE2\x80\xA8"},
  };
  return texts;
}

std::string marked(const std::string& field, const std::string& text) {
  return "[[" + field + ":" + text + ":" + field + "]]";
}

// Every printing of `field` on the page is the escaped form; `mustShow`: at least one.
void expectEscaped(const std::string& page, const std::string& field, const Hostile& h,
                   bool mustShow) {
  SCOPED_TRACE(field);
  const std::string open = "[[" + field + ":";
  const std::string whole = marked(field, h.escaped);
  int shown = 0;
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    EXPECT_EQ(page.compare(at, whole.size(), whole), 0)
        << "printed as: " << page.substr(at, whole.size() + 20);
    ++shown;
  }
  if (mustShow) {
    EXPECT_GT(shown, 0) << "the page does not show the field";
  }
}

// The markup of `text` appears nowhere on the page, whatever printed it (its escaped form
// taken out first: "&amp;amp;" holds "&amp;").
void expectNoRawMarkup(std::string page, const Hostile& h) {
  if (h.text == h.escaped || h.text.size() < 4) return;  // nothing to tell apart
  for (std::size_t at = page.find(h.escaped); at != std::string::npos;
       at = page.find(h.escaped, at))
    page.erase(at, h.escaped.size());
  EXPECT_EQ(page.find(h.text), std::string::npos) << "raw " << h.name << " on the page";
}

constexpr const char* kAccount = "001HOSTILE00001";
constexpr const char* kContact = "003HOSTILE00001";

// An order survey and a request survey whose every text holds `h`, the second order survey
// closed (its page then shows the stored answers), with their account and contact.
void putRecords(const testsupport::Sandbox& sandbox, const Hostile& h) {
  sandbox.Admin("PUT", std::string("records/Account/") + kAccount,
                {{"Name", marked("compte", h.text)}});
  sandbox.Admin("PUT", std::string("records/Contact/") + kContact,
                {{"Name", marked("contact", h.text)}});
  nlohmann::json order = {
      {"Name", marked("nom", h.text)},
      {"Statut__c", "Ouvert"},
      {"Type_de_survey__c", "Commande"},
      {"Compte__c", kAccount},
      {"Contact__c", kContact},
      {"Commande__c", "801HOSTILE00001"},
      {"Objet_de_la_commande__c", marked("objet", h.text)},
      {"Prenom_du_proprietaire_commande__c", marked("prenom", h.text)},
      {"Commentaires_du_client__c", marked("commentaire", h.text)},
      {"Conforme_vos_attentes_commande__c", marked("conformite", h.text)},
      {"Delais_de_livraison_commande__c", marked("delais", h.text)},
      {"Ponctualite_interlocuteur_commande__c", marked("ponctualite", h.text)},
      {"Qualite_echanges_interlocuteur_commande__c", marked("qualite", h.text)},
      {"Utilisation_produits_et_services_command__c", marked("utilisation", h.text)},
      {"Satisfaction__c", nullptr},
      {"Ready_to_recommand__c", false},
      {"Notation__c", nullptr},
      {"Survey_repondu__c", false},
  };
  sandbox.Admin("PUT", "records/Survey__c/a0WHOSTILECMD01", order);
  order["Statut__c"] = "Fermé";
  sandbox.Admin("PUT", "records/Survey__c/a0WHOSTILEFER01", order);
  nlohmann::json request = order;
  request["Statut__c"] = "Ouvert";
  request["Type_de_survey__c"] = "Requête";
  request["Requete__c"] = "500HOSTILE00001";
  request["Objet_de_la_requete__c"] = marked("objet", h.text);
  request["Prenom_du_proprietaire_requete__c"] = marked("prenom", h.text);
  request["Objet_de_la_commande__c"] = nullptr;
  request["Prenom_du_proprietaire_commande__c"] = nullptr;
  sandbox.Admin("PUT", "records/Survey__c/a0WHOSTILEREQ01", request);
}

std::string page(const std::string& target) {
  testsupport::HttpResult res = testsupport::Fetch("GET", "http://127.0.0.1:3000" + target);
  EXPECT_EQ(res.status, 200) << target << " " << res.error << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8") << target;
  return res.body;
}

TEST_F(MarkupTest, RecordTextsAreEscapedOnThePage) {
  const std::vector<std::string> context = {"objet", "prenom", "compte", "contact", "commentaire"};
  const std::vector<std::string> answers = {"conformite", "delais", "ponctualite", "qualite",
                                            "utilisation"};
  for (const Hostile& h : hostileTexts()) {
    SCOPED_TRACE(h.name);
    putRecords(*sandbox_, h);
    struct Page {
      std::string target;
      bool showsAnswers;  // a closed survey shows its stored order answers
    };
    for (const Page& p : {Page{"/a0WHOSTILECMD01/good", false}, Page{"/a0WHOSTILEREQ01", false},
                          Page{"/a0WHOSTILEFER01", true}}) {
      SCOPED_TRACE(p.target);
      const std::string body = page(p.target);
      for (const std::string& field : context) expectEscaped(body, field, h, true);
      for (const std::string& field : answers) expectEscaped(body, field, h, p.showsAnswers);
      expectEscaped(body, "nom", h, false);
      expectNoRawMarkup(body, h);
    }
  }
}

// What the form posts: texts that are not valid UTF-8 come too. The page prints their bytes as
// they are, escaping only the five markup characters and NUL, so that an incomplete sequence
// can never swallow the "<" after it; Salesforce and the channel get U+FFFD for each stray byte.
struct Posted : Hostile {
  std::string stored;  // the comment as the org then holds it
};

const std::vector<Posted>& postedTexts() {
  static const std::vector<Posted> texts = [] {
    std::vector<Posted> all;
    for (const Hostile& h : hostileTexts()) {
      all.push_back({h, h.text});
    }
    const std::string fffd = "\xEF\xBF\xBD";
    all.push_back({{"invalid bytes", "\xFF\xFE<b>", "\xFF\xFE&lt;b&gt;"}, fffd + fffd + "<b>"});
    all.push_back(
        {{"truncated sequence", "\xE2\x80<i>", "\xE2\x80&lt;i&gt;"}, fffd + fffd + "<i>"});
    all.push_back(
        {{"overlong <", "\xC0\xBCscript>", "\xC0\xBCscript&gt;"}, fffd + fffd + "script>"});
    all.push_back(
        {{"lone surrogate", "\xED\xA0\x80\"", "\xED\xA0\x80&#34;"}, fffd + fffd + fffd + "\""});
    return all;
  }();
  return texts;
}

std::string formBody(const std::string& value, const std::string& comment) {
  std::string body;
  for (const char* name :
       {"satisfaction", "recommand", "notation", "conformite-echanges", "delais-livraison",
        "ponctualite-interlocuteur", "qualite-echanges", "utilisation-produits"})
    body += std::string(name) + "=" + EncodeAll(value) + "&";
  return body + "comment=" + EncodeAll(comment);
}

testsupport::HttpResult post(const std::string& id, const std::string& body) {
  return testsupport::Fetch("POST", "http://127.0.0.1:3000/" + id + "?comment=x",
                            {{"Content-Type", "application/x-www-form-urlencoded"}}, body);
}

TEST_F(MarkupTest, FormFieldsAreEscapedOnThePage) {
  for (const Posted& p : postedTexts()) {
    SCOPED_TRACE(p.name);
    putRecords(*sandbox_, hostileTexts().front());
    for (const char* id : {"a0WHOSTILECMD01", "a0WHOSTILEREQ01"}) {
      SCOPED_TRACE(id);
      testsupport::HttpResult res = post(id, formBody(p.text, marked("saisie", p.text)));
      ASSERT_EQ(res.status, 200) << res.error << res.body;
      // The thank-you page shows the comment as posted, escaped.
      expectEscaped(res.body, "saisie", p, true);
      expectNoRawMarkup(res.body, p);
      nlohmann::json stored = sandbox_->Record("Survey__c", id);
      EXPECT_EQ(stored["Statut__c"], "Fermé");
      EXPECT_EQ(stored["Commentaires_du_client__c"], marked("saisie", p.stored));
    }
    // The channel gets the markup as JSON escapes, never as raw "<".
    for (const nlohmann::json& message : sandbox_->Messages()) {
      const std::string body = message["body"].get<std::string>();
      EXPECT_EQ(body.find('<'), std::string::npos) << body;
    }
  }
}

// A refused update brings the form back with the posted comment in its text area: the text
// must not close the area or open an element.
TEST_F(MarkupTest, FormShownAgainAfterARefusedUpdateEscapesTheComment) {
  for (const Posted& p : postedTexts()) {
    SCOPED_TRACE(p.name);
    putRecords(*sandbox_, hostileTexts().front());
    sandbox_->Admin("POST", "fail",
                    {{"status", 503}, {"method", "PATCH"}, {"body", "indisponible"}});
    testsupport::HttpResult res =
        post("a0WHOSTILEREQ01", formBody(p.text, marked("saisie", p.text)));
    ASSERT_EQ(res.status, 200) << res.error << res.body;
    ASSERT_NE(res.body.find("<textarea"), std::string::npos) << "no form on the page";
    expectEscaped(res.body, "saisie", p, true);
    expectNoRawMarkup(res.body, p);
    EXPECT_EQ(res.body.find("</textarea><b>"), std::string::npos);
  }
}

// The link's choice and the query are never printed; with markup in them the page is the usual
// one, with nothing of theirs.
TEST_F(MarkupTest, LinkChoiceAndQueryAreNeverPrinted) {
  putRecords(*sandbox_, hostileTexts().back());
  for (const Hostile& h : hostileTexts()) {
    if (h.text.find('/') != std::string::npos) continue;  // a "/" would be a third segment
    SCOPED_TRACE(h.name);
    const std::string body =
        page("/a0WHOSTILECMD01/" + EncodeAll(h.text) + "?comment=" + EncodeAll(h.text));
    expectNoRawMarkup(body, h);
    EXPECT_NE(body.find("<form"), std::string::npos);
  }
}

}  // namespace
}  // namespace hostiletest
