#include "schema.hpp"

#include <boost/beast/core/string.hpp>

namespace sandbox {

namespace {

FieldSchema text(std::string name) {
  return {std::move(name), FieldKind::Text, {}, {}};
}
FieldSchema reference(std::string name) {
  return {std::move(name), FieldKind::Reference, {}, {}};
}
FieldSchema boolean(std::string name) {
  return {std::move(name), FieldKind::Boolean, {}, {}};
}

const std::vector<ObjectSchema>& objects() {
  static const std::vector<ObjectSchema> all = {
      {"Survey__c",
       {
           {"Id", FieldKind::Id, {}, {}},
           text("Name"),
           {"Statut__c", FieldKind::Picklist, "Statut", {"Ouvert", "Fermé"}},
           reference("Compte__c"),
           reference("Contact__c"),
           text("Type_de_survey__c"),
           reference("Commande__c"),
           text("Objet_de_la_commande__c"),
           text("Prenom_du_proprietaire_commande__c"),
           reference("Requete__c"),
           text("Objet_de_la_requete__c"),
           text("Prenom_du_proprietaire_requete__c"),
           {"Satisfaction__c",
            FieldKind::Picklist,
            "Satisfaction",
            {"Bonne je suis satisfait", "Mauvaise je ne suis pas satisfait"}},
           boolean("Ready_to_recommand__c"),
           text("Commentaires_du_client__c"),
           {"Notation__c", FieldKind::Number, {}, {}},
           text("Conforme_vos_attentes_commande__c"),
           text("Delais_de_livraison_commande__c"),
           text("Ponctualite_interlocuteur_commande__c"),
           text("Qualite_echanges_interlocuteur_commande__c"),
           text("Utilisation_produits_et_services_command__c"),
           boolean("Survey_repondu__c"),
       }},
      {"Account", {{"Id", FieldKind::Id, {}, {}}, text("Name")}},
      {"Contact", {{"Id", FieldKind::Id, {}, {}}, text("Name")}},
  };
  return all;
}

}  // namespace

const FieldSchema* ObjectSchema::Field(std::string_view fieldName) const {
  for (const FieldSchema& field : fields) {
    if (field.name == fieldName) return &field;
  }
  return nullptr;
}

const ObjectSchema* FindObject(std::string_view name) {
  for (const ObjectSchema& object : objects()) {
    if (object.name == name) return &object;
  }
  return nullptr;
}

std::span<const ObjectSchema> Objects() {
  return objects();
}

const Relationship* FindRelationship(std::string_view object, std::string_view name) {
  struct Owned {
    std::string_view object;
    Relationship relationship;
  };
  static const Owned all[] = {
      {"Survey__c", {"Compte__r", "Compte__c", "Account"}},
      {"Survey__c", {"Contact__r", "Contact__c", "Contact"}},
  };
  for (const Owned& owned : all) {
    if (owned.object == object && boost::beast::iequals(owned.relationship.name, name))
      return &owned.relationship;
  }
  return nullptr;
}

}  // namespace sandbox
