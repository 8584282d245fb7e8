// What the checks know of the surveys: the answers the form offers, the fields that store them,
// and the sample surveys of the sandbox org's seed.

export const SATISFACTION_WORDS = [
  'Très satisfait',
  'Plutôt satisfait',
  'Neutre',
  'Pas satisfait',
  'Pas du tout satisfait',
];

// The languages the page is checked in: the browser's locale (hence its Accept-Language), what
// the page's lang and Content-Language must say, the labels of the order answers (whose values
// stay SATISFACTION_WORDS) and the heading of the thanks.
export const LANGUAGES = [
  { tag: 'fr', locale: 'fr-FR', words: SATISFACTION_WORDS, thanks: /merci/i },
  {
    tag: 'en',
    locale: 'en-GB',
    words: [
      'Very satisfied',
      'Fairly satisfied',
      'Neutral',
      'Not satisfied',
      'Not at all satisfied',
    ],
    thanks: /thank you/i,
  },
];

// Form field of each order question and the Salesforce field that stores its answer.
export const ORDER_QUESTIONS = [
  ['conformite-echanges', 'Conforme_vos_attentes_commande__c'],
  ['delais-livraison', 'Delais_de_livraison_commande__c'],
  ['ponctualite-interlocuteur', 'Ponctualite_interlocuteur_commande__c'],
  ['qualite-echanges', 'Qualite_echanges_interlocuteur_commande__c'],
  ['utilisation-produits', 'Utilisation_produits_et_services_command__c'],
];

export const SCORES = ['10', '9', '8', '7', '6', '5', '4', '3', '2', '1'];

export const SATISFIED_TEXT = 'Bonne je suis satisfait';
export const NOT_SATISFIED_TEXT = 'Mauvaise je ne suis pas satisfait';

// Salesforce ids name one record in their 15- and 18-character forms alike.
const sameRecord = (a, b) =>
  typeof a === 'string' && typeof b === 'string' && a.slice(0, 15) === b.slice(0, 15);

const recordOf = (seed, object, id) => (seed[object] ?? []).find((r) => sameRecord(r.Id, id));

// The first survey of `type` ("Commande" or "Requête") in `status` ("Ouvert" or "Fermé") whose
// account and contact the seed holds: { id, name: the survey's own Name, type, kind: "order" |
// "request", parent: the order's or request's subject, owner: its owner's first name, customer,
// contact: their names }.
export function pickSurvey(seed, type, status = 'Ouvert') {
  const survey = (seed.Survey__c ?? []).find(
    (s) =>
      s.Statut__c === status &&
      s.Type_de_survey__c === type &&
      recordOf(seed, 'Account', s.Compte__c) &&
      recordOf(seed, 'Contact', s.Contact__c),
  );
  if (!survey) {
    throw new Error(`no "${status}" "${type}" survey with its account and contact in the seed`);
  }
  const order = type === 'Commande';
  return {
    id: survey.Id,
    name: survey.Name,
    type,
    kind: order ? 'order' : 'request',
    parent: order ? survey.Objet_de_la_commande__c : survey.Objet_de_la_requete__c,
    owner: order
      ? survey.Prenom_du_proprietaire_commande__c
      : survey.Prenom_du_proprietaire_requete__c,
    customer: recordOf(seed, 'Account', survey.Compte__c).Name,
    contact: recordOf(seed, 'Contact', survey.Contact__c).Name,
  };
}

// An id of a survey's length that names no record of the seed.
export function unknownSurveyID(seed) {
  const id = 'a0W5E000000Nul0';
  const taken = Object.values(seed).some(
    (records) => Array.isArray(records) && records.some((r) => sameRecord(r.Id, id)),
  );
  if (taken) throw new Error(`the seed holds a record ${id}: pick another unknown id`);
  return id;
}

// A text as the Teams message carries it: the message is HTML, so its values are escaped.
export function htmlEscaped(text) {
  return text
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&#34;')
    .replaceAll("'", '&#39;');
}
