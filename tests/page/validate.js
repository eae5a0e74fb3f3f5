// validate.js - html-validate on each document of a JSON list, [[name, html], ...], read from standard input
//
// usage: node validate.js <DOCUMENTS.json
// Prints each error as "NAME:LINE:COLUMN RULE MESSAGE"; exits 1 where there is one.
"use strict";
const { HtmlValidate, StaticConfigLoader } = require("html-validate");

// The recommended rules, less those the HTML standard does not ask for,
// each with its reason.
const config = {
	extends: ["html-validate:recommended"],
	rules: {
		// The standard allows a boolean attribute written bare, empty or as
		// its name; a browser writes the document it holds with it empty.
		"attribute-boolean-style": "off",
		// The standard allows a style attribute. The file has none; its
		// script sets the source pane's height (through the CSSOM, which the
		// Content-Security-Policy allows), and the document written out
		// from the browser shows that as one.
		"no-inline-style": "off",
		// Any id without a space is valid: a step's is step=N, its address.
		"valid-id": ["error", { relaxed: true }],
	},
};

async function main() {
	let input = "";
	for await (const chunk of process.stdin)
		input += chunk;
	const validator = new HtmlValidate(new StaticConfigLoader(config));
	let errors = 0;
	for (const [name, html] of JSON.parse(input)) {
		const report = await validator.validateString(html, name);
		for (const r of report.results)
			for (const m of r.messages) {
				errors++;
				console.log("%s:%d:%d %s %s", name, m.line, m.column, m.ruleId, m.message);
			}
	}
	process.exitCode = errors ? 1 : 0;
}
main().catch((e) => {
	console.error("validate.js: %s", e.stack || e);
	process.exitCode = 2;
});
