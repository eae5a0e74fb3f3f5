// page.js - steps through one recorded run of callback: the script of walkthrough/page's pages
"use strict";
(function () {
	const steps = PAGE.steps;
	const $ = (id) => document.getElementById(id);
	const NS = "http://www.w3.org/2000/svg";
	const GLYPH = { start: "S", call: "C", write: "W", read: "R", signal: "!", exit: "X", end: "E", cut: "\u2702",
		unwatched: "U" };

	let out = "";
	for (const s of steps) {
		if (s.rec) {
			out = "oa" in s ? out + s.oa : s.o;
			s.out = out;
		}
	}

	// The list answers the address without a script; with one, the view does,
	// and the page must not jump down to the list.
	const transcript = $("transcript");
	for (const li of transcript.querySelectorAll("li[id]"))
		li.removeAttribute("id");
	transcript.hidden = true;
	$("view").hidden = false;

	function el(tag, cls, text) {
		const e = document.createElement(tag);
		if (cls)
			e.className = cls;
		if (text !== undefined)
			e.textContent = text;
		return e;
	}

	function svg(tag, attrs, text) {
		const e = document.createElementNS(NS, tag);
		for (const k in attrs)
			e.setAttribute(k, attrs[k]);
		if (text !== undefined)
			e.textContent = text;
		return e;
	}

	function marks(n) {
		const m = [];
		if (PAGE.diff && PAGE.diff.step === n)
			m.push("\u2260 " + PAGE.diff.text);
		if (PAGE.note && PAGE.note.step === n)
			m.push("\u2731 " + PAGE.note.text);
		return m;
	}

	// Text set as it is, the source's between backticks as code.
	function coded(e, text) {
		e.textContent = "";
		text.split("`").forEach(function (t, i) {
			e.appendChild(i % 2 ? el("code", "", t) : document.createTextNode(t));
		});
	}

	const timeline = $("timeline");
	const buttons = steps.map(function (s, n) {
		const b = el("button");
		b.appendChild(document.createTextNode(""));
		b.appendChild(el("span", "sr"));
		b.type = "button";
		b.tabIndex = -1;
		b.dataset.step = n;
		b.addEventListener("click", () => navigate(n));
		const li = el("li");
		li.appendChild(b);
		timeline.appendChild(li);
		return b;
	});

	// Steps folded into their first: the end of main, once nothing of the
	// story is left; a fold opens from its first step, or by going to a step
	// inside it.
	const opened = new Set();
	const foldOf = (n) => PAGE.folds.find((f) => f[0] <= n && n <= f[1]);
	function hiddenStep(n) {
		const f = foldOf(n);
		return f !== undefined && n !== f[0] && !opened.has(f);
	}
	// Named by what it shows, then the words of it: a name that is not its
	// visible text cannot be spoken to it. In predict mode a step not yet
	// seen shows its number only, so that its kind answers nothing.
	function showFolds() {
		buttons.forEach(function (b, n) {
			const s = steps[n], told = !asking() || n <= frontier;
			// How long the run is would tell how it ends.
			b.parentNode.hidden = hiddenStep(n) || !told;
			let shows = String(n);
			if (told) {
				shows += GLYPH[s.k] ? " " + GLYPH[s.k] : "";
				if (PAGE.diff && PAGE.diff.step === n)
					shows += " \u2260";
				if (PAGE.note && PAGE.note.step === n)
					shows += " \u2731";
			}
			const f = foldOf(n);
			if (f && n === f[0] && !opened.has(f))
				shows += " \u2026";
			// A long run's timeline is redrawn only where it changed.
			if (b.told === told && b.firstChild.textContent === shows)
				return;
			b.told = told;
			b.firstChild.textContent = shows;
			b.className = told && marks(n).length ? "marked" : "";
			b.lastChild.textContent = ": step " + n + (told ? ", " + s.title +
				(PAGE.diff && PAGE.diff.step === n ? ", where this run went another way" : "") +
				(PAGE.note && PAGE.note.step === n ? ", noted" : "") : "");
		});
	}
	function step(from, by) {
		let n = from + by;
		while (n > 0 && n < steps.length - 1 && hiddenStep(n))
			n += by;
		return n;
	}

	const lines = new Map();
	for (const li of $("source").children)
		lines.set(Number(li.dataset.line), li);

	// The pointers: each slot, then each parameter that holds a function, a
	// box on the left, each function one box on the right that every box
	// holding it points to.
	const picture = $("pointers");
	picture.hidden = !PAGE.slots.length;
	const ROW = 44, BOX = 32, W = 420, SX = 4, SW = 200, TX = 290, TW = 126;
	const height = Math.max(PAGE.slots.length, PAGE.targets.length, 1) * ROW + 4;
	picture.setAttribute("viewBox", "0 0 " + W + " " + height);
	const defs = svg("defs");
	const head = svg("marker", { id: "head", viewBox: "0 0 10 10", refX: "9", refY: "5", markerUnits: "userSpaceOnUse", markerWidth: "14",
		markerHeight: "14", orient: "auto" });
	head.appendChild(svg("path", { d: "M0,0 L10,5 L0,10 z" }));
	defs.appendChild(head);
	picture.appendChild(defs);
	const targetY = new Map();
	const targetBoxes = PAGE.targets.map(function (t, i) {
		const y = 4 + i * ROW;
		targetY.set(t, y);
		const g = svg("g");
		g.appendChild(svg("rect", { x: TX, y: y, width: TW, height: BOX, rx: 4, "data-function": t }));
		g.appendChild(fitted(svg("text", { x: TX + 8, y: y + 21 }, t === "?" ? "? (no function)" : t), TW - 16));
		picture.appendChild(g);
		return g;
	});
	const slotBoxes = PAGE.slots.map(function (s, i) {
		const y = 4 + i * ROW;
		const box = svg("rect", { x: SX, y: y, width: SW, height: BOX, rx: 4, "data-slot": s[2] });
		picture.appendChild(box);
		picture.appendChild(fitted(svg("text", { x: SX + 8, y: y + 21 }, s[2]), SW - 90));
		const value = svg("text", { x: SX + SW - 8, y: y + 21, "text-anchor": "end" });
		picture.appendChild(value);
		const arrow = svg("line", { x1: SX + SW - 10, y1: y + BOX / 2, x2: SX + SW, y2: y + BOX / 2,
			"marker-end": "url(#head)", "data-slot": s[2] });
		picture.appendChild(arrow);
		return { box: box, value: value, arrow: arrow, y: y };
	});

	// A long name is drawn narrower, not past its box (13px monospace: 8px a letter).
	function fitted(text, width) {
		if (text.textContent.length * 8 > width) {
			text.setAttribute("textLength", width);
			text.setAttribute("lengthAdjust", "spacingAndGlyphs");
		}
		return text;
	}

	// What a box holds at a step: a function's name, "0", or null where its
	// frame is not on the stack.
	function held(s, slot) {
		if (slot[0] === null)
			return slot[1] in s.held ? s.held[slot[1]] : undefined;
		const f = s.stack.find((f) => f.f === slot[0]);
		if (!f)
			return null;
		const p = f.params.find((p) => p[0] === slot[1]);
		return p ? p[1] : null;
	}

	function showPointers(s) {
		// In predict mode, a function no box has pointed to yet is not drawn:
		// its box would tell that one will.
		const pointed = new Set();
		if (asking())
			for (let k = 0; k <= frontier; k++)
				if (steps[k].rec)
					PAGE.slots.forEach((slot) => pointed.add(held(steps[k], slot)));
		PAGE.targets.forEach(function (t, i) {
			targetBoxes[i].setAttribute("visibility", !asking() || pointed.has(t) ? "visible" : "hidden");
		});
		const list = $("slots");
		list.textContent = "";
		if (!PAGE.slots.length)
			list.appendChild(el("li", "", "No variable of the program's own holds a function in this run."));
		PAGE.slots.forEach(function (slot, i) {
			const b = slotBoxes[i];
			const name = slot[0] === null ? slot[1] : slot[1] + " in " + slot[0] + "'s frame";
			const v = s.rec ? held(s, slot) : undefined;
			// The pointer a call went through.
			const via = s.k === "call" && s.via === i;
			b.box.classList.toggle("via", via);
			b.arrow.classList.toggle("via", via);
			let said;
			b.arrow.removeAttribute("data-to");
			b.arrow.setAttribute("visibility", "hidden");
			b.box.classList.toggle("gone", v === null || v === undefined);
			b.value.textContent = "";
			if (v === undefined) {
				said = name + ": not recorded";
			} else if (v === null) {
				said = name + ": " + slot[0] + " is not running";
				b.value.textContent = "no frame";
			} else if (v === "0") {
				said = name + ": 0, empty, it points to no function";
				b.value.textContent = "0, empty";
			} else {
				said = name + " \u2192 " + v;
				// Each slot's arrow ends at a place of its own, so that two arrows to one function are two.
				const y = targetY.get(v) + 8 + (i % 3) * 8;
				b.arrow.setAttribute("x2", TX - 1);
				b.arrow.setAttribute("y2", y);
				b.arrow.setAttribute("data-to", v);
				b.arrow.setAttribute("visibility", "visible");
				b.value.textContent = "\u25CF";
			}
			const li = el("li", via ? "via" : "", said + (via ? " (this call went through it)" : ""));
			li.dataset.slot = slot[2];
			list.appendChild(li);
		});
	}

	// The lines folded away at the step shown, to bring its two marked lines
	// into one view, and the step where the reader opened them again.
	const gap = el("li", "gap");
	gap.appendChild(el("span", "no"));
	gap.appendChild(el("span", "mk", "\u22EE"));
	const gapSaid = gap.appendChild(el("span", "said"));
	const gapButton = gap.appendChild(el("button", "", "Show them"));
	gapButton.type = "button";
	let unfolded = -1;
	gapButton.addEventListener("click", function () {
		unfolded = current;
		showSource(steps[current]);
		$("source-box").focus();
	});

	function showSource(s) {
		if (gap.parentNode)
			gap.remove();
		for (const li of $("source").querySelectorAll("li[hidden]"))
			li.hidden = false;
		for (const li of $("source").querySelectorAll("li.now, li.call, li.access")) {
			li.classList.remove("now", "call", "access");
			li.querySelector(".mk").textContent = "";
			li.querySelector(".sr").textContent = "";
			li.removeAttribute("aria-current");
		}
		const mark = function (n, cls, glyph, words) {
			const li = lines.get(n);
			if (!li)
				return null;
			li.classList.add(cls);
			li.querySelector(".mk").textContent += glyph;
			li.querySelector(".sr").textContent += words;
			return li;
		};
		const call = s.k === "call" && s.call !== null ? mark(s.call, "call", "\u21AA", "the line that made this call: ") : null;
		// An access: the line whose instruction made it, and the line the
		// debugger stopped at, which may be the next.
		const access = (s.k === "write" || s.k === "read") && s.line !== null ?
			mark(s.line, "access", "\u270E", "the line that made this access: ") : null;
		const at = s.rep !== undefined ? s.rep : s.line;
		const now = at !== null ? mark(at, "now", "\u25B6", "the line it is at: ") : null;
		if (now)
			now.setAttribute("aria-current", "step");
		// Both marked lines in sight: where they are further apart than the
		// pane is high, the lines between them are folded, from the middle
		// out, until they fit, and the fold says which lines it holds.
		const box = $("source-box");
		const seen = [now, call, access].filter((li) => li);
		if (!seen.length)
			return;
		const numbers = seen.map((li) => Number(li.dataset.line));
		const a = Math.min(...numbers), b = Math.max(...numbers);
		const span = () => lines.get(b).offsetTop + lines.get(b).offsetHeight - lines.get(a).offsetTop;
		const tall = () => span() + 2 * seen[0].offsetHeight > box.clientHeight;
		if (unfolded !== current && b - a > 2 && tall()) {
			const m = Math.floor((a + b) / 2);
			let first = m, last = m - 1;
			lines.get(m).before(gap);
			while (tall() && (first > a + 1 || last < b - 1)) {
				if (last < b - 1 && (last - m < m - first || first === a + 1)) {
					lines.get(++last).hidden = true;
				} else {
					lines.get(--first).hidden = true;
					lines.get(first).before(gap);
				}
			}
			gapSaid.textContent = "Lines " + first + " to " + last + " are folded here, to show the marked lines together. ";
		}
		const top = Math.min(...seen.map((li) => li.offsetTop));
		const bottom = Math.max(...seen.map((li) => li.offsetTop + li.offsetHeight));
		const margin = seen[0].offsetHeight * 2;
		if (top >= box.scrollTop && bottom <= box.scrollTop + box.clientHeight)
			return;
		if (bottom - top + 2 * margin <= box.clientHeight)
			box.scrollTop = Math.max(0, top - margin);
		else if (bottom - top <= box.clientHeight)
			box.scrollTop = Math.max(0, top - (box.clientHeight - (bottom - top)) / 2);
		else
			box.scrollTop = Math.max(0, seen[0].offsetTop - box.clientHeight / 3);
	}

	function showStack(s) {
		const list = $("stack");
		list.textContent = "";
		if (!s.rec) {
			list.appendChild(el("li", "", "not recorded: the trace was cut before this step"));
			return;
		}
		if (!s.stack.length) {
			list.appendChild(el("li", "", "no frame of the program's own"));
			return;
		}
		s.stack.forEach(function (f, i) {
			// Where the debugger stopped on the line after the access, both.
			const line = i === 0 && s.rep !== undefined ? s.rep + " (the " + s.k + ": line " + f.line + ")" : f.line;
			list.appendChild(el("li", "", f.f + "(" + f.params.map((p) => p[0] + " = " + p[1]).join(", ") + ") at line " + line));
		});
	}

	// The source pane ends where the screen does, where that leaves it room:
	// it scrolls on its own, and the lines it marks are in sight.
	function fit() {
		const box = $("source-box"), rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
		// One pane under the other (page.css's narrow screens), the page scrolls instead.
		const room = innerWidth < 50 * rem ? 32 * rem : innerHeight - (box.getBoundingClientRect().top + scrollY) - rem / 2;
		box.style.maxHeight = Math.max(14 * rem, Math.min(32 * rem, room)) + "px";
	}
	window.addEventListener("resize", function () {
		fit();
		if (current >= 0)
			showSource(steps[current]);
	});

	let current = -1;
	// In predict mode, the furthest step shown: what lies past it is not told.
	let frontier = -1;
	const last = steps.length - 1;
	const asking = () => $("ask").checked;

	// Whatever answers a question still to come stays hidden in predict
	// mode until the run's end is shown: the banners, the ending, the output
	// elsewhere, the timeline's marks.
	function told() {
		document.body.classList.toggle("asking", asking() && frontier < last);
	}

	function go(n, keepAddress) {
		n = Math.max(0, Math.min(last, n));
		const s = steps[n];
		const focused = buttons.indexOf(document.activeElement) >= 0;
		// Lines shown again at one step are folded again at the next.
		if (n !== current)
			unfolded = -1;
		current = n;
		if (asking())
			frontier = Math.max(frontier, n);
		told();
		$("where").textContent = "Step " + n + (document.body.classList.contains("asking") ? "" :
			" of steps 0 to " + last);
		$("title").textContent = "Step " + n + ": " + s.title;
		$("sentence").textContent = s.sentence;
		$("instruction").textContent = s.instr || "";
		$("reported").textContent = s.said || "";
		coded($("mark"), marks(n).join(" "));
		const f = foldOf(n);
		if (f && n !== f[0])
			opened.add(f);
		$("fold").hidden = !f || n !== f[0];
		if (f && n === f[0]) {
			// Before the end, in predict mode, the fold does not say that no call is left.
			$("fold-said").textContent = "Steps " + f[0] + " to " + f[1] + " are lines " + f[2] + " to " + f[3] +
				", the rest of " + f[4] + (document.body.classList.contains("asking") ? "" :
				" after the last call or access of a slot") + (opened.has(f) ? "." : ": Next goes past them.");
			$("unfold").textContent = opened.has(f) ? "Fold them" : "Open them";
			$("unfold").setAttribute("aria-expanded", String(opened.has(f)));
		}
		showFolds();
		score();
		// The timeline's folds move the pane.
		fit();
		showSource(s);
		showStack(s);
		showPointers(s);
		$("output").textContent = s.rec ? s.out : "not recorded: the trace was cut before this step";
		buttons.forEach(function (b, i) {
			b.tabIndex = i === n ? 0 : -1;
			if (i === n)
				b.setAttribute("aria-current", "step");
			else
				b.removeAttribute("aria-current");
		});
		// The step's button in sight in the timeline, without moving the page.
		const li = buttons[n].parentNode;
		if (li.offsetTop < timeline.scrollTop)
			timeline.scrollTop = li.offsetTop - 3;
		else if (li.offsetTop + li.offsetHeight > timeline.scrollTop + timeline.clientHeight)
			timeline.scrollTop = li.offsetTop + li.offsetHeight - timeline.clientHeight + 3;
		if (focused)
			buttons[n].focus({ preventScroll: true });
		$("first").disabled = $("prev").disabled = n === 0;
		$("last").disabled = $("next").disabled = n === last;
		if (!keepAddress)
			address();
	}

	// The address: the step shown, and the presenter view where it is on.
	function address() {
		const want = "#step=" + current + ($("present").checked ? "&present" : "");
		if (location.hash === want)
			return;
		try {
			history.replaceState(null, "", want);
		} catch (e) {
			location.replace(want);
		}
	}

	const ADDRESS = /^#step=(\d+)(&present)?$/;

	function fromAddress() {
		const m = ADDRESS.exec(location.hash);
		return m ? Number(m[1]) : /^#present$/.test(location.hash) ? Math.max(current, 0) : 0;
	}

	// An address that names a step of this run is kept as it is; any other is
	// made the address of the step shown.
	function named() {
		return ADDRESS.test(location.hash) && fromAddress() < steps.length;
	}

	function presented() {
		$("present").checked = /(^#|&)present$/.test(location.hash);
		document.body.classList.toggle("present", $("present").checked);
	}

	// Predict mode: going on to an event asks first what it will be, each
	// question of the step in turn, and goes on once all are answered
	// right. Each answer counts in the score, a pointer's apart.
	const asks = new Map();
	for (const q of PAGE.questions) {
		if (!asks.has(q[0]))
			asks.set(q[0], []);
		asks.get(q[0]).push(q);
	}
	const done = new Set();
	const tally = { all: [0, 0], pointer: [0, 0] };
	let pending = null;
	$("ask").checked = PAGE.ask;

	function counted(t) {
		return t[0] + " right of " + t[1] + (t[1] === 1 ? " answer" : " answers");
	}

	function score() {
		const all = tally.all, pointer = tally.pointer;
		let said = all[1] === 0 ? "" : "Your score: " + counted(all) + (current === last ? ", at the end of the run." : ".");
		if (all[1] && current === last && pointer[1])
			said += " Through which pointer: " + counted(pointer) + "; the other questions: " +
				counted([all[0] - pointer[0], all[1] - pointer[1]]) + ".";
		$("score").textContent = said;
		$("predict").hidden = $("question").hidden && !$("verdict").textContent && !$("score").textContent;
	}

	// The step shown while step n's questions are open: the one before it
	// that the timeline shows.
	function before(n) {
		let b = n - 1;
		while (b > 0 && hiddenStep(b))
			b--;
		return Math.max(b, 0);
	}

	function ask(n, i) {
		const q = asks.get(n)[i || 0];
		pending = { n: n, i: i || 0 };
		$("question").hidden = false;
		document.body.classList.add("open");
		fit();
		$("asked").textContent = "Before step " + n + ": " + q[1] +
			(PAGE.diff && PAGE.diff.step === n ? " (Here this run goes another way than the other.)" : "");
		const choices = $("choices");
		choices.textContent = "";
		for (const c of q[2]) {
			const b = el("button", "choice");
			coded(b, c);
			b.type = "button";
			b.addEventListener("click", () => answer(c, b));
			choices.appendChild(b);
		}
		score();
		choices.firstChild.focus({ preventScroll: true });
	}

	function answer(c, b) {
		const n = pending.n, q = asks.get(n)[pending.i];
		const kinds = q[6] === "pointer" ? [tally.all, tally.pointer] : [tally.all];
		for (const t of kinds)
			t[1]++;
		if (c !== q[3]) {
			b.disabled = true;
			coded($("verdict"), "Wrong: not " + c + ". " + (q[5][c] || "") + " Try again.");
			score();
			const left = Array.from($("choices").children).find((x) => !x.disabled);
			if (left)
				left.focus();
			return;
		}
		for (const t of kinds)
			t[0]++;
		if (pending.i + 1 < asks.get(n).length) {
			ask(n, pending.i + 1);
			coded($("verdict"), "Right: " + q[3] + ". " + q[4]);
			return;
		}
		done.add(n);
		pending = null;
		$("question").hidden = true;
		document.body.classList.remove("open");
		go(n);
		coded($("verdict"), "Right: " + q[3] + ". " + q[4]);
		score();
		$("next").disabled ? $("prev").focus() : $("next").focus();
	}

	// Any way of going forward, in predict mode, stops at the first event not
	// yet answered and asks it; while a question waits, nothing goes elsewhere.
	function navigate(n, keepAddress) {
		n = Math.max(0, Math.min(last, n));
		if (pending !== null) {
			$("verdict").textContent = "First answer the question, or switch Predict off.";
			score();
			return;
		}
		if (asking() && n > current) {
			for (let q = current + 1; q <= n; q++) {
				if (asks.has(q) && !done.has(q)) {
					if (before(q) !== current)
						go(before(q));
					$("verdict").textContent = "";
					ask(q);
					return;
				}
			}
		}
		$("verdict").textContent = "";
		go(n, keepAddress);
	}

	function forward() {
		navigate(step(current, 1));
	}

	$("ask").addEventListener("change", function () {
		if (!this.checked && pending !== null) {
			pending = null;
			$("question").hidden = true;
			document.body.classList.remove("open");
			$("verdict").textContent = "";
		}
		if (this.checked)
			frontier = current;
		go(current);
	});
	$("present").addEventListener("change", function () {
		document.body.classList.toggle("present", this.checked);
		address();
		fit();
		showSource(steps[current]);
	});

	$("first").addEventListener("click", () => navigate(0));
	$("prev").addEventListener("click", () => navigate(step(current, -1)));
	$("next").addEventListener("click", forward);
	$("unfold").addEventListener("click", function () {
		const f = foldOf(current);
		if (opened.has(f))
			opened.delete(f);
		else
			opened.add(f);
		go(current);
	});
	$("last").addEventListener("click", () => navigate(last));
	window.addEventListener("hashchange", function () {
		presented();
		if (fromAddress() !== current || !named())
			navigate(fromAddress(), named());
	});
	document.addEventListener("keydown", function (e) {
		if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey)
			return;
		// While a question waits, the keys answer it, and step nowhere.
		if (pending !== null && e.key !== "Tab")
			return;
		if (e.key === "ArrowRight") {
			e.preventDefault();
			forward();
			return;
		}
		const to = { ArrowLeft: step(current, -1), Home: 0, End: last }[e.key];
		if (to === undefined)
			return;
		e.preventDefault();
		navigate(to);
	});
	presented();
	// Opened in predict mode at a step's address (experiments/try's, the
	// exercises' check's): the questions before it are passed, and the
	// step's own is asked, not answered by showing the step.
	const start = fromAddress();
	if (asking() && asks.has(start) && named()) {
		for (const q of asks.keys())
			if (q < start)
				done.add(q);
		frontier = before(start);
		go(before(start));
		ask(start);
	} else {
		if (asking())
			for (const q of asks.keys())
				if (q <= start)
					done.add(q);
		frontier = start;
		go(start, named());
	}
})();
