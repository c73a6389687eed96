// The account pages in headless Chromium against the real server: signing in by e-mail,
// confirming a device code, approving a request as an administrator, markup in a note shown as
// text, and a screenshot of each page at desktop width and at 360 px.
//
// Run by CTest with the server program and the catalog: node --test pages.test.js
"use strict";

const { before, after, describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { chromium } = require(path.join(__dirname, "..", "..", "page", "node_modules", "playwright-core"));

const SERVER = process.env.CORVANE_ACCOUNT_SERVER;
const CATALOG = path.join(__dirname, "..", "..", "..", "catalog", "catalog.json");
const ARTIFACTS = process.env.CORVANE_PAGE_ARTIFACTS || path.join(process.cwd(), "server-page-artifacts");
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
const ADMIN = "admin@corvane.example";

let folder;
let server;
let origin;
let browser;

function mailDir() {
  return path.join(folder, "mail");
}

// The newest message to `to`, with its sign-in link and code when it has them.
function latestMail(to) {
  const files = fs.existsSync(mailDir()) ? fs.readdirSync(mailDir()).filter((f) => f.endsWith(".eml")).sort() : [];
  for (const file of files.reverse()) {
    const text = fs.readFileSync(path.join(mailDir(), file), "utf8");
    if (!text.includes(`To: <${to}>`)) continue;
    const link = /(http:\/\/\S+\/signin\/link\?\S+)/.exec(text);
    const code = /code on the sign-in page: ([A-Z]{3}-[A-Z]{3})/.exec(text);
    const subject = /^Subject: (.*)$/m.exec(text);
    return { text, subject: subject && subject[1].trim(), link: link && link[1], code: code && code[1] };
  }
  return null;
}

async function api(pathname, body, token) {
  const headers = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  const response = await fetch(origin + pathname, { method: body === undefined ? "GET" : "POST", headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: response.status, body: await response.json() };
}

async function newPage(t, width = 1280) {
  const context = await browser.newContext({ viewport: { width, height: 860 } });
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const problems = [];
  page.on("pageerror", (failure) => problems.push(failure.message));
  // A broken content policy shows as a console error, not as a failure. A page answered with
  // an error status on purpose logs one too; style sheets and images must all load.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
  });
  page.on("response", (response) => {
    if (response.request().resourceType() !== "document" && response.status() >= 400) problems.push(`${response.status()} ${response.url()}`);
  });
  t.after(async () => {
    await context.close();
    assert.deepEqual(problems, [], "no script or policy errors");
  });
  return page;
}

async function shoot(page, name) {
  const width = page.viewportSize().width;
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}-${width}.png`), fullPage: true });
}

// Signs in on the page in front of us by e-mail; by the link, or by typing the code.
async function signInByMail(page, email, { byCode = false, shots = null } = {}) {
  await page.fill('input[name="email"]', email);
  await page.click('button:has-text("Email me a sign-in link")');
  await page.waitForSelector('h1:has-text("Check your email")');
  if (shots) await shoot(page, `${shots}-check-email`);
  const mail = latestMail(email);
  assert.ok(mail && mail.link && mail.code, "the sign-in mail holds a link and a code");
  if (byCode) {
    await page.fill('input[name="code"]', mail.code.toLowerCase());
    await page.click('button:has-text("Sign in")');
    return;
  }
  await page.goto(mail.link);
  await page.waitForSelector('h1:has-text("Finish signing in")');
  if (shots) await shoot(page, `${shots}-link`);
  await page.click('button:has-text("Sign in")');
}

before(async () => {
  assert.ok(SERVER, "CORVANE_ACCOUNT_SERVER names the server program");
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-pages-"));
  const database = path.join(folder, "account.db");
  execFileSync(SERVER, ["user", "add", ADMIN, "--admin", "--database", database]);
  server = spawn(SERVER, ["--listen", "127.0.0.1:0", "--database", database, "--mail-dir", mailDir(), "--catalog", CATALOG],
    { stdio: ["ignore", "pipe", "inherit"] });
  const first = await new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once("line", resolve);
    server.once("exit", (code) => reject(new Error(`the server ended with ${code}`)));
  });
  origin = /listening on (http:\/\/\S+)/.exec(first)[1];
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, timeout: 30000 });
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.kill("SIGTERM");
    await new Promise((resolve) => server.once("exit", resolve));
  }
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

describe("account pages", () => {
  it("signs in by e-mail and shows the account", async (t) => {
    for (const width of [1280, 360]) {
      const page = await newPage(t, width);
      await page.goto(origin + "/");
      await page.waitForSelector('h1:has-text("Sign in to Corvane")');
      await shoot(page, "signin");
      await signInByMail(page, `reader-${width}@example.com`, { shots: "signin" });
      await page.waitForSelector('h1:has-text("Your account")');
      assert.equal(new URL(page.url()).pathname, "/");
      assert.match(await page.textContent(".page-lead"), new RegExp(`reader-${width}@example.com`));
      assert.match(await page.textContent("main"), /You haven't asked for any tools/);
      await shoot(page, "account");
    }
  });

  let deviceToken;

  it("confirms a device code after signing in with the code from the mail", async (t) => {
    const start = await api("/api/device/start", { label: "Corvane on Mac" });
    assert.equal(start.status, 200);
    const { verify_url: verifyUrl, user_code: userCode, device_code: deviceCode } = start.body;
    assert.equal((await api("/api/device/poll", { device_code: deviceCode })).body.status, "pending");

    for (const width of [360, 1280]) {
      const page = await newPage(t, width);
      // The narrow screen types the code in lower case and without its dash: the same code.
      await page.goto(width === 360 ? `${origin}/device?code=${userCode.replace("-", "").toLowerCase()}` : verifyUrl);
      await page.waitForSelector("text=Sign in to connect Corvane on your Mac.");
      await shoot(page, "device-signin");
      await signInByMail(page, "maker@example.com", { byCode: width === 360 });
      await page.waitForSelector('h1:has-text("Allow Corvane on Mac to sign in as maker@example.com?")');
      assert.equal(await page.textContent(".code-display"), userCode);
      await shoot(page, "device-confirm");
      if (width === 360) continue;
      await page.click('button:has-text("Allow")');
      await page.waitForSelector('h1:has-text("Corvane on Mac is signed in")');
      await shoot(page, "device-done");
    }

    const poll = await api("/api/device/poll", { device_code: deviceCode });
    assert.equal(poll.body.status, "ok");
    assert.equal(poll.body.email, "maker@example.com");
    deviceToken = poll.body.token;
    assert.notEqual((await api("/api/device/poll", { device_code: deviceCode })).body.status, "ok");

    const page = await newPage(t, 360);
    await page.goto(`${origin}/device`);
    await signInByMail(page, "maker@example.com");
    await page.waitForSelector('h1:has-text("Connect a device")');
    await shoot(page, "device-entry");
    await page.fill('input[name="code"]', "BBBB-BBBB");
    await page.click('button:has-text("Continue")');
    await page.waitForSelector("text=That code didn't match.");
    await shoot(page, "device-wrong-code");
  });

  it("lets an administrator approve a request, showing its note as text", async (t) => {
    assert.ok(deviceToken, "the device test signed a device in");
    const note = '<img src=x onerror="alert(1)"><b>urgent</b> & soon';
    const asked = await api("/api/requests", { app_id: "framewise", note }, deviceToken);
    assert.equal(asked.body.status, "pending");
    assert.deepEqual((await api("/api/me", undefined, deviceToken)).body.requests, { framewise: "pending" });

    for (const width of [360, 1280]) {
      const page = await newPage(t, width);
      await page.goto(origin + "/admin");
      await page.waitForSelector("text=Sign in to approve requests.");
      await signInByMail(page, ADMIN);
      await page.waitForSelector('h1:has-text("Administration")');
      const shown = page.locator(".row__note");
      assert.equal(await shown.textContent(), `“${note}”`);
      assert.equal(await page.locator(".row__note b, .row__note img").count(), 0);
      await shoot(page, "admin");
      if (width === 360) continue;
      await page.click('button:has-text("Approve")');
      await page.waitForSelector("text=Approved. We emailed them.");
      await shoot(page, "admin-approved");
    }

    const mail = latestMail("maker@example.com");
    assert.equal(mail.subject, "You can now install Framewise");
    const me = (await api("/api/me", undefined, deviceToken)).body;
    assert.ok(me.apps.includes("framewise"));
    assert.equal(me.requests.framewise, "approved");
  });

  it("shows the account's tools and devices, and keeps others out of /admin", async (t) => {
    for (const width of [1280, 360]) {
      const page = await newPage(t, width);
      await page.goto(origin + "/");
      await signInByMail(page, "maker@example.com");
      await page.waitForSelector('h2:has-text("Tools you may install")');
      assert.match(await page.textContent("main"), /Framewise/);
      assert.match(await page.textContent("main"), /Corvane on Mac/);
      await shoot(page, "account-full");
      const response = await page.goto(origin + "/admin");
      assert.equal(response.status(), 403);
      await page.waitForSelector('h1:has-text("For administrators only")');
      await shoot(page, "admin-refused");
    }
  });
});
