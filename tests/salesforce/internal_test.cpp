#include "salesforce/internal.hpp"

#include <gtest/gtest.h>

#include "salesforce/survey.hpp"

namespace salesforce {
namespace {

TEST(SurveyTypeToObject, KnownTypesNameTheirParentFields) {
  struct Case {
    std::string type;
    ParentFields want;
  };
  const Case cases[] = {
      {"Commande",
       {"Commande__c", "Objet_de_la_commande__c", "Prenom_du_proprietaire_commande__c"}},
      {"Requête", {"Requete__c", "Objet_de_la_requete__c", "Prenom_du_proprietaire_requete__c"}},
      {"commande", {}},
      {"Requete", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    ParentFields got = surveyTypeToObject(c.type);
    EXPECT_EQ(got.FieldReferenceID, c.want.FieldReferenceID) << c.type;
    EXPECT_EQ(got.FieldReferenceName, c.want.FieldReferenceName) << c.type;
    EXPECT_EQ(got.FieldReferenceOwner, c.want.FieldReferenceOwner) << c.type;
  }
}

TEST(Conversions, AreExactByteForByte) {
  EXPECT_TRUE(statutToBool("Ouvert"));
  for (const char* s : {"ouvert", "Fermé", "", "Ouvert "}) EXPECT_FALSE(statutToBool(s)) << s;
  EXPECT_TRUE(satisfyToBool("Bonne je suis satisfait"));
  for (const char* s : {"Mauvaise je ne suis pas satisfait", "", "bonne je suis satisfait"})
    EXPECT_FALSE(satisfyToBool(s)) << s;
  EXPECT_EQ(satisfyToString(true), "Bonne je suis satisfait");
  EXPECT_EQ(satisfyToString(false), "Mauvaise je ne suis pas satisfait");
  EXPECT_TRUE(satisfyToBool(satisfyToString(true)));
  EXPECT_FALSE(satisfyToBool(satisfyToString(false)));
}

TEST(ParseSatisfaction, KeepsOnlyTheFiveWords) {
  for (const std::string& word : SatisfactionListe) EXPECT_EQ(ParseSatisfaction(word), word);
  for (const char* near :
       {"très satisfait", "Très satisfait ", "Tre\xCC\x80s satisfait", "", "Neutre\n", "Satisfait"})
    EXPECT_EQ(ParseSatisfaction(near), "") << near;
}

TEST(Survey, ReachesTemplatesWithItsMembersNames) {
  Survey survey;
  survey.ID = "a0X000000000001";
  survey.Reponses.Global.Comment = "Merci";
  survey.Reponses.Requete.Notation = 7.5;
  nlohmann::json value = survey;
  EXPECT_EQ(value["ID"], "a0X000000000001");
  EXPECT_EQ(value["Reponses"]["Global"]["Comment"], "Merci");
  EXPECT_EQ(value["Reponses"]["Requete"]["Notation"], 7.5);
  EXPECT_EQ(value["Reponses"]["Commande"]["UtilisationProduits"], "");
  EXPECT_EQ(value["Open"], false);
}

}  // namespace
}  // namespace salesforce
