import { expect, test } from "vitest";
import { assetFile, htmlDocument, planImages, rewriteImages } from "./exportDoc";

const photo = "asset://localhost/home/me/Vault/Trips/img/sea%20view.png";
const chart = "asset://localhost/home/me/Vault/chart.png";

test("an asset address names its file; other addresses name none", () => {
  expect(assetFile(photo)).toBe("/home/me/Vault/Trips/img/sea view.png");
  expect(assetFile("https://example.org/a.png")).toBeNull();
});

test("linked images point from the exported file to the vault's files", () => {
  const plan = planImages([photo, chart, photo, "https://example.org/a.png"], "/home/me/Exports/Trip.html", false);
  expect(plan.map((i) => [i.href, i.copyTo])).toEqual([
    ["../Vault/Trips/img/sea%20view.png", null],
    ["../Vault/chart.png", null],
  ]);
});

test("copied images go beside the file under names of their own, never the same twice", () => {
  const other = "asset://localhost/home/me/Vault/Other/sea%20view.png";
  const plan = planImages([photo, other], "/tmp/out/Trip.html", true);
  expect(plan.map((i) => [i.copyTo, i.href])).toEqual([
    ["/tmp/out/Trip - sea view.png", "Trip%20-%20sea%20view.png"],
    ["/tmp/out/Trip - 2 sea view.png", "Trip%20-%202%20sea%20view.png"],
  ]);
});

test("the page carries the title escaped and the body with its images rewritten", () => {
  const plan = planImages([photo], "/tmp/Trip.html", true);
  const page = htmlDocument("A <b> & c", rewriteImages(`<p><img src="${photo}" alt="x"></p>`, plan));
  expect(page).toContain("<title>A &lt;b&gt; &amp; c</title>");
  expect(page).toContain('<img src="Trip%20-%20sea%20view.png" alt="x">');
  expect(page).not.toContain("asset://");
});
