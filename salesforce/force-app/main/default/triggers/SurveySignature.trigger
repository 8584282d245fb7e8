// Each new survey gets the signature of its links once it has its id.
trigger SurveySignature on Survey__c(after insert) {
    SurveyLinkSigner.signInserted(Trigger.new);
}
