// Texts as node encodes them for a query: each line is the text's UTF-8 bytes in hexadecimal, a tab,
// and the query.
const texts = [];
let printable = '';
for (let c = 0x20; c < 0x7f; ++c) printable += String.fromCharCode(c);
texts.push(printable, 'a+b c', '100%', '&=;#?/', 'Grüße, 東京 😀', '\u00e9\u0301', 'tab\tnewline\n', '');
for (const t of texts) {
    const hex = Buffer.from(t, 'utf8').toString('hex');
    process.stdout.write(hex + '\t' + 's=' + encodeURIComponent(t) + '\n');
    process.stdout.write(hex + '\t' + new URLSearchParams({s: t}).toString() + '\n');
}
