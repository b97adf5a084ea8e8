// Parameter kinds as a script sees them: each case is a request and the members its echo must hold.
(function () {
    var failures = [];
    function echo(query) {
        var text = request('x/Echo?' + query);
        if (text === null)
            throw new Error('no reply for ' + query);
        var reply = JSON.parse(text);
        if (reply.result !== 'ok')
            throw new Error('not ok: ' + text);
        return reply.data;
    }
    var cases = [
        // segments: the second names the request, whatever the first holds
        ['', {u: 0, i: 0, l: 0, b: 0, c: 0, t: false, e: 77, s: '', sAbsent: true, v: null}],
        // unsigned: digits up to the first other character, "-" modulo 2^32, saturation
        ['u=12abc', {u: 12}], ['u=', {u: 0}], ['u=-1', {u: 4294967295}], ['u=-2', {u: 4294967294}],
        ['u=99999999999', {u: 4294967295}], ['u=4294967295', {u: 4294967295}], ['u=%2042', {u: 42}],
        ['u=x1', {u: 0}],
        // signed, signed 64
        ['i=-5', {i: -5}], ['i=99999999999', {i: 2147483647}], ['i=-99999999999', {i: -2147483648}],
        ['l=-9000000000', {l: -9000000000}],
        // byte: the low 8 bits
        ['b=300', {b: 44}], ['b=255', {b: 255}], ['b=-1', {b: 255}],
        // character: the first byte
        ['c=A', {c: 65}], ['c=', {c: 0}], ['c=%C3%A9', {c: 0xC3}], ['c=xyz', {c: 120}],
        // boolean: only "true"
        ['t=true', {t: true}], ['t=True', {t: false}], ['t=1', {t: false}], ['t=TRUE', {t: false}], ['t', {t: false}],
        // enumerator in any case, the row's fall-back for an unknown name
        ['e=QUILO_ROOMTYPE_Scheduled', {e: 3}], ['e=quilo_roomtype_scheduled', {e: 3}], ['e=Scheduled', {e: 77}],
        // text: %41, "+", bare and repeated names
        ['s=%41b', {s: 'Ab', sAbsent: false}], ['s=a+b', {s: 'a b'}], ['s', {s: '', sAbsent: false}],
        ['s=first&s=second', {s: 'first'}], ['s=a%26b%3Dc', {s: 'a&b=c'}], ['s=x;u=7', {s: 'x', u: 7}],
        // view id: the text, none when empty
        ['v=1A_x', {v: '1A_x'}], ['v=', {v: null}],
        // JSON lists: the member of the parameter's own name
        ['names=' + encodeURIComponent('{"names":["a","b c"]}'), {names: ['a', 'b c']}],
        ['names=' + encodeURIComponent('{}'), {names: []}],
        ['names=' + encodeURIComponent('{"names":[]}'), {names: []}],
        ['names=' + encodeURIComponent('{"other":["a"]}'), {names: []}],
        ['names=' + encodeURIComponent('["a"]'), {names: []}],
        ['names=' + encodeURIComponent('{"names":'), {names: []}],
        ['names=' + encodeURIComponent('{"names":[1,"x",null]}'), {names: ['', 'x', '']}],
        ['kinds=' + encodeURIComponent('{"kinds":["QUILO_ROOMTYPE_Scheduled","nope","quilo_roomtype_topic"]}'),
         {kinds: [3, 99, 2]}],
        ['rec=' + encodeURIComponent('[1]'), {recordMembers: 1}], ['rec=', {recordMembers: 1}]
    ];
    for (var k = 0; k < cases.length; ++k) {
        var got = echo(cases[k][0]);
        var want = cases[k][1];
        for (var name in want) {
            if (JSON.stringify(got[name]) !== JSON.stringify(want[name]))
                failures.push(cases[k][0] + ': ' + name + ' is ' + JSON.stringify(got[name]) + ', not ' + JSON.stringify(want[name]));
        }
    }
    // requests that return false leave nothing
    var none = ['GetVersion', 'x/getversion', 'x/Nothing', 'x/echo'];
    for (var n = 0; n < none.length; ++n)
        if (request(none[n]) !== null)
            failures.push(none[n] + ' answered');
    var version = JSON.parse(request('x/GetVersion'));
    if (version.result !== 'ok' || typeof version.data.version !== 'string' || version.data.version.length === 0)
        failures.push('GetVersion: ' + JSON.stringify(version));
    return failures.length === 0 ? 'ok' : failures.join('\n');
})();
