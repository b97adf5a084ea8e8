# Texts as python3's urlencode writes them (blanks as "+"): the text's UTF-8 bytes in hexadecimal, a
# tab, and the query.
from urllib.parse import urlencode, quote

texts = [''.join(chr(c) for c in range(0x20, 0x7f)), 'a+b c', '100%', '&=;#?/', 'Grüße, 東京 😀', 'tab\tnewline\n']
for text in texts:
    hexed = text.encode('utf-8').hex()
    print(hexed + '\t' + urlencode({'s': text}))
    print(hexed + '\t' + urlencode({'s': text}, quote_via=quote))
