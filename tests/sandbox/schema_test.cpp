// The org's custom objects come from the source-format metadata of a Salesforce DX project:
// what its field files say (types, restricted picklists and their labels, formulas) is what the
// sandbox checks, and a folder it cannot read stops it at start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "calls.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;
using namespace sandboxtest;

// Wraps a field's body in the XML declaration and the CustomField root of a source-format field
// file, with fullName set to the name. The body is pasted in as given, so it must be well-formed
// XML itself.
std::string field(const std::string& name, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
         "    <fullName>" +
         name + "</fullName>\n" + body + "</CustomField>\n";
}

// An objects folder holding one custom object Survey__c with the given field files.
void writeObject(const testsupport::TempDir& dir,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  // The fields folder is made even when no field is given, so an object without fields still
  // exists on disk. Each file is named after its field with the .field-meta.xml suffix.
  std::filesystem::create_directories(dir.File("objects/Survey__c/fields"));
  for (const auto& [name, body] : fields)
    dir.Write("objects/Survey__c/fields/" + name + ".field-meta.xml", field(name, body));
}

// A restricted picklist with two values and the label État. Refusal messages name the field by
// this label, as the cases below expect.
const char* kRestricted = R"(    <label>État</label>
    <type>Picklist</type>
    <valueSet>
        <restricted>true</restricted>
        <valueSetDefinition>
            <value><fullName>Ouvert</fullName><default>false</default><label>Ouvert</label></value>
            <value><fullName>En pause</fullName><default>false</default><label>En pause</label></value>
        </valueSetDefinition>
    </valueSet>
)";

TEST(SandboxSchema, TheObjectIsTheOneItsMetadataFilesDescribe) {
  testsupport::TempDir dir("schema");
  // Five fields are described: a restricted picklist, an unrestricted one, a number, a checkbox,
  // and a formula field that cannot be written.
  writeObject(dir, {
                       {"Statut__c", kRestricted},
                       {"Type_de_survey__c",
                        "<label>Type</label><type>Picklist</type><valueSet><restricted>false"
                        "</restricted><valueSetDefinition><value><fullName>Commande</fullName>"
                        "</value></valueSetDefinition></valueSet>\n"},
                       {"Notation__c",
                        "<label>Notation</label><precision>4</precision><scale>1</scale>"
                        "<type>Number</type>\n"},
                       {"Survey_repondu__c", "<label>Répondu</label><type>Checkbox</type>\n"},
                       {"Lien__c",
                        "<formula>CASESAFEID(Id)</formula><label>Lien</label>"
                        "<type>Text</type>\n"},
                   });
  // The sandbox reads its Survey__c fields from these files. The sample records are still there,
  // so kOpenOrder is found, but Satisfaction__c is no longer a field.
  Sandbox sandbox({.extraArgs = {"--objects", dir.File("objects")}});
  const std::string session = login(sandbox);
  ASSERT_FALSE(session.empty());
  testsupport::Headers headers = bearer(session);
  headers.emplace_back("Content-Type", "application/json");
  const std::string url = recordURL(sandbox, "Survey__c", kOpenOrder);

  HttpResult got = Fetch("GET", url, bearer(session));
  ASSERT_EQ(got.status, 200) << got.body;
  const json record = json::parse(got.body);
  EXPECT_EQ(record["Statut__c"], "Ouvert");
  // The formula field is present but null; its formula is not evaluated.
  EXPECT_TRUE(record.contains("Lien__c") && record["Lien__c"].is_null()) << got.body;

  struct Case {
    const char* body;
    int status;
    const char* errorCode;  // "" for a success
    const char* message;    // "" when not checked
  } cases[] = {
      {R"({"Statut__c":"En pause"})", 204, "", ""},
      {R"({"Statut__c":"Fermé"})", 400, "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
       "État: bad value for restricted picklist field: Fermé"},
      {R"({"Type_de_survey__c":"Formation"})", 204, "", ""},  // not restricted: any text
      {R"({"Notation__c":7.5,"Survey_repondu__c":true})", 204, "", ""},
      {R"({"Survey_repondu__c":"yes"})", 400, "JSON_PARSER_ERROR", ""},
      {R"({"Lien__c":"x"})", 400, "INVALID_FIELD_FOR_INSERT_UPDATE", ""},
      // A field of the sample record that these files do not have.
      {R"({"Satisfaction__c":"Bonne je suis satisfait"})", 400, "INVALID_FIELD", ""},
  };
  // The cases run in order on the same record. The first one leaves Statut__c at "En pause", and
  // the final check reads that value after every later refusal.
  for (const Case& c : cases) {
    HttpResult answer = Fetch("PATCH", url, headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " -> " << answer.body;
    if (*c.errorCode == '\0') continue;
    const json errors = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(errors.is_array() && errors.size() == 1) << c.body << " -> " << answer.body;
    EXPECT_EQ(errors[0]["errorCode"], c.errorCode) << c.body;
    if (*c.message != '\0') {
      EXPECT_EQ(errors[0]["message"], c.message) << c.body;
    }
  }
  EXPECT_EQ(sandbox.Record("Survey__c", kOpenOrder)["Statut__c"], "En pause");
}

TEST(SandboxSchema, AFolderItCannotReadStopsItAtStart) {
  testsupport::TempDir broken("schema-broken");
  // A Location field is a type the sandbox does not keep, so loading this folder fails.
  writeObject(broken, {{"Lieu__c", "<label>Lieu</label><type>Location</type>\n"}});
  testsupport::TempDir malformed("schema-malformed");
  writeObject(malformed, {});
  // The file stops inside an open element, so it is not well-formed XML.
  malformed.Write("objects/Survey__c/fields/Statut__c.field-meta.xml", "<CustomField><label>");
  struct Case {
    std::string name, folder, said;
  } cases[] = {
      {"no such folder", broken.File("nowhere"), broken.File("nowhere")},
      {"a type it does not keep", broken.File("objects"), "field type 'Location'"},
      {"a file that is not XML", malformed.File("objects"), "Statut__c.field-meta.xml"},
  };
  // The sandbox binary runs directly so that its exit status and error output can be read. It must
  // exit with status 1 and name the missing folder, the field type or the bad file.
  for (const Case& c : cases) {
    testsupport::Process sandbox(
        {SANDBOX_BIN, {"--port", "0", "--objects", c.folder}, {}, false, ""});
    // The 30 seconds bounds a sandbox that started after all; a refusal at start ends well before
    // that.
    EXPECT_EQ(sandbox.WaitFor(30s), 1) << c.name;
    EXPECT_NE(sandbox.Stderr().find(c.said), std::string::npos)
        << c.name << ": " << sandbox.Stderr();
  }
}

}  // namespace
