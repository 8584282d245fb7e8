// The Salesforce DX project of salesforce/, checked offline as the Salesforce CLI would take it
// before a deploy: every file resolves to a component, the whole project converts to metadata
// format, every Apex file parses, and the names the files give each other exist.
//
//   node check.mjs [salesforce-project-dir]     (salesforce/ of the repository by default)
//
// package.json holds @jsforce/jsforce-node, which the metadata library's @salesforce/core pulls
// in, at 3.10.16: the later ones need Node 22 (their HTTP client loads zstd when imported), and
// nothing here opens a connection to an org.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The metadata library logs to a file in the home directory unless told not to.
process.env.SF_DISABLE_LOG_FILE = "true";
const { ComponentSet, MetadataConverter } = await import("@salesforce/source-deploy-retrieve");
const { ApexErrorListener, ApexParserFactory } = await import("@apexdevtools/apex-parser");

const here = dirname(fileURLToPath(import.meta.url));
const project = resolve(process.argv[2] ?? join(here, "..", "..", "salesforce"));
const packageDir = join(project, JSON.parse(readFileSync(join(project, "sfdx-project.json"), "utf8"))
  .packageDirectories.find((dir) => dir.default).path);
const source = join(packageDir, "main", "default");

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

function components(dir) {
  return ComponentSet.fromSource(dir).getSourceComponents().toArray();
}

// The files a component stands for: its metadata file and its content, children included.
function filesOf(component) {
  const own = [component.xml, ...(component.content ? component.walkContent() : [])];
  return [...own, ...component.getChildren().flatMap(filesOf)].filter(Boolean);
}

// Every syntax error the lexer or the parser reports for one Apex file.
function apexErrors(text, isTrigger) {
  const errors = [];
  class Collect extends ApexErrorListener {
    apexSyntaxError(line, column, message) {
      errors.push(`${line}:${column} ${message}`);
    }
  }
  const { parser } = ApexParserFactory.createLexerAndParser(text, new Collect());
  if (isTrigger) parser.triggerUnit();
  else parser.compilationUnit();
  return errors;
}

function xmlText(text, element) {
  return [...text.matchAll(new RegExp(`<${element}>([^<]*)</${element}>`, "g"))].map((m) => m[1]);
}

const all = components(packageDir);

test("every file of the project is a component the CLI resolves", () => {
  const covered = new Set(all.flatMap(filesOf).map((file) => resolve(file)));
  const left = filesUnder(packageDir).filter((file) => !covered.has(resolve(file)));
  assert.deepEqual(left.map((file) => relative(project, file)), []);
});

test("the components an administrator deploys are all there", () => {
  const names = new Set(all.flatMap((c) => [c, ...c.getChildren()]).map((c) => `${c.type.name} ${c.fullName}`));
  for (const expected of [
    "CustomObject Survey__c",
    "CustomField Survey__c.Statut__c",
    "CustomField Survey__c.Signature__c",
    "CustomField Survey__c.Lien_satisfait__c",
    "CustomField Survey__c.Lien_pas_satisfait__c",
    "CustomObject Survey_Link_Key__mdt",
    "CustomField Survey_Link_Key__mdt.Key__c",
    "CustomObject Survey_Service__mdt",
    "CustomMetadata Survey_Service.Default",
    "PermissionSet Survey_Service_Integration",
    "PermissionSet Survey_Links",
    "ApexClass SurveyLinkSigner",
    "ApexClass SurveyLinkSignerTest",
    "ApexTrigger SurveySignature",
    "StaticResource SurveyLinkSignatureVectors",
  ]) {
    assert.ok(names.has(expected), `${expected} is missing; found: ${[...names].join(", ")}`);
  }
});

test("the project converts to metadata format", async () => {
  const out = mkdtempSync(join(tmpdir(), "survey-mdapi-"));
  try {
    const result = await new MetadataConverter().convert(ComponentSet.fromSource(packageDir), "metadata", {
      type: "directory",
      outputDirectory: out,
      packageName: "survey",
      genUniqueDir: false,
    });
    const converted = join(result.packagePath ?? out);
    const manifest = readFileSync(join(converted, "package.xml"), "utf8");
    for (const type of ["CustomObject", "CustomField", "PermissionSet", "ApexClass", "ApexTrigger", "StaticResource", "CustomMetadata"])
      assert.match(manifest, new RegExp(`<name>${type}</name>`), type);
    // The decomposed object is one file again, with every field of the source.
    const object = readFileSync(join(converted, "objects", "Survey__c.object"), "utf8");
    const sourceFields = readdirSync(join(source, "objects", "Survey__c", "fields")).map((f) => f.replace(".field-meta.xml", ""));
    const fieldNames = xmlText(object, "fullName");
    for (const field of sourceFields) assert.ok(fieldNames.includes(field), field);
    assert.ok(statSync(join(converted, "classes", "SurveyLinkSigner.cls")).isFile());
    assert.ok(statSync(join(converted, "staticresources", "SurveyLinkSignatureVectors.resource")).isFile());
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test("every Apex class and trigger parses", () => {
  const apex = filesUnder(packageDir).filter((file) => /\.(cls|trigger)$/.test(file));
  assert.ok(apex.length >= 3, apex.join(", "));
  for (const file of apex)
    assert.deepEqual(apexErrors(readFileSync(file, "utf8"), file.endsWith(".trigger")), [], relative(project, file));
});

test("names and labels within the limits of an org", () => {
  for (const file of filesUnder(join(source, "objects")).filter((f) => f.endsWith(".field-meta.xml"))) {
    const text = readFileSync(file, "utf8");
    const [fullName] = xmlText(text, "fullName");
    assert.ok(fullName.replace(/__c$/, "").length <= 40, `${fullName}: API name over 40 characters`);
    for (const label of xmlText(text, "label")) assert.ok([...label].length <= 40, `${fullName}: label "${label}" over 40 characters`);
    const [length] = xmlText(text, "length");
    const [type] = xmlText(text, "type");
    if (type === "Text" && !text.includes("<formula>")) assert.ok(Number(length) >= 1 && Number(length) <= 255, `${fullName}: length ${length}`);
  }
});

test("what the permission sets and formulas name exists", () => {
  const fields = new Set(
    all.flatMap((c) => c.getChildren()).filter((c) => c.type.name === "CustomField").map((c) => c.fullName),
  );
  const objects = new Set(all.filter((c) => c.type.name === "CustomObject").map((c) => c.fullName));
  const standard = new Set(["Account", "Contact"]);
  for (const set of all.filter((c) => c.type.name === "PermissionSet")) {
    const text = readFileSync(set.xml, "utf8");
    for (const field of xmlText(text, "field")) assert.ok(fields.has(field), `${set.fullName}: ${field}`);
    for (const object of xmlText(text, "object")) assert.ok(objects.has(object) || standard.has(object), `${set.fullName}: ${object}`);
  }
  const records = new Set(all.filter((c) => c.type.name === "CustomMetadata").map((c) => c.fullName));
  for (const file of filesUnder(join(source, "objects")).filter((f) => f.endsWith(".field-meta.xml"))) {
    for (const formula of xmlText(readFileSync(file, "utf8"), "formula")) {
      for (const [, type, record, field] of formula.matchAll(/\$CustomMetadata\.(\w+)__mdt\.(\w+)\.(\w+)/g)) {
        assert.ok(fields.has(`${type}__mdt.${field}`), `${file}: ${type}__mdt.${field}`);
        assert.ok(records.has(`${type}.${record}`), `${file}: the record ${type}.${record}`);
      }
    }
  }
});

test("the checks catch a broken project", () => {
  // An Apex syntax error is reported, and a file of no known type is refused.
  assert.notDeepEqual(apexErrors("public class Broken { void f() { return } }", false), []);
  const broken = mkdtempSync(join(tmpdir(), "survey-broken-"));
  try {
    mkdirSync(join(broken, "classes"));
    writeFileSync(join(broken, "classes", "Stray.txt-meta.xml"), "<nothing/>");
    assert.throws(() => components(broken));
  } finally {
    rmSync(broken, { recursive: true, force: true });
  }
});
