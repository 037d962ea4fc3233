import { describe, expect, it } from "vitest";
import { clusterLabels, insidePolygon } from "./labels";

describe("clusterLabels", () => {
  it("names each cluster by its typical title words", () => {
    const points = [
      { title: "Sourdough bread", cluster: 0 },
      { title: "Rye bread starter", cluster: 0 },
      { title: "Bread and the oven", cluster: 0 },
      { title: "Garden planning", cluster: 1 },
      { title: "Garden soil notes", cluster: 1 },
      { title: "The 2024 garden", cluster: 1 },
      { title: "Untitled", cluster: 2 },
    ];
    const labels = clusterLabels(points);
    expect(labels[0]).toMatch(/^bread/);
    expect(labels[1]).toMatch(/^garden/);
    expect(labels[2]).toBe("Cluster 3");
  });

  const titles = (cluster: number, ...ts: string[]) => ts.map((title) => ({ title, cluster }));
  // Titles whose words every cluster shares, so that they head each cluster's words.
  const rye = (n: number) => Array<string>(n).fill("Bread rye");
  it.each([
    [
      "the next typical word tells two clusters apart",
      [...titles(0, "Bread rye oven", "Bread rye oven", ...rye(4)), ...titles(1, "Bread rye starter", "Bread rye starter", ...rye(4))],
      ["bread · rye · oven", "bread · rye · starter"],
    ],
    [
      "where one cluster has no other word, the other's next word is enough",
      [...titles(0, ...rye(6)), ...titles(1, "Bread rye oven", "Bread rye oven", ...rye(4))],
      ["bread · rye", "bread · rye · oven"],
    ],
    [
      "clusters with the very same words take their numbers",
      [...titles(0, ...rye(4)), ...titles(1, ...rye(4))],
      ["bread · rye (cluster 1)", "bread · rye (cluster 2)"],
    ],
    [
      "different labels stay as they are",
      [...titles(0, "Bread rye", "Bread rye"), ...titles(1, "Garden soil", "Garden soil")],
      ["bread · rye", "garden · soil"],
    ],
  ])("%s", (_what, points, want) => {
    expect(clusterLabels(points)).toEqual(want);
  });
});

describe("insidePolygon", () => {
  const square: [number, number][] = [[0, 0], [10, 0], [10, 10], [0, 10]];
  const notch: [number, number][] = [[0, 0], [10, 0], [10, 10], [5, 2], [0, 10]];
  it.each([
    [5, 5, square, true],
    [11, 5, square, false],
    [5, 8, notch, false],
    [1, 5, notch, true],
  ] as const)("(%d, %d)", (x, y, polygon, want) => {
    expect(insidePolygon(x, y, polygon)).toBe(want);
  });
});
