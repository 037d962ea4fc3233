// The first view when no vault is open: create a vault, open an existing folder as one, or pick
// one of the recent vaults.
import { commands, type VaultStatus } from "@velloran/core-bindings";
import { errorText, unwrap } from "../api.js";
import { button, h } from "../dom.js";

export interface OnboardingHooks {
  opened(status: VaultStatus): void;
}

export function showOnboarding(root: HTMLElement, hooks: OnboardingHooks): void {
  const message = h("p", { class: "form-error", attrs: { role: "alert" } });
  const busy = (on: boolean) => root.querySelectorAll("button, input").forEach((el) => {
    (el as HTMLButtonElement | HTMLInputElement).disabled = on;
  });
  const run = async (action: () => Promise<VaultStatus>) => {
    message.textContent = "";
    busy(true);
    try {
      hooks.opened(await action());
    } catch (e) {
      message.textContent = errorText(e);
      busy(false);
    }
  };

  const newPath = h("input", {
    class: "path-input",
    attrs: { id: "new-vault-path", type: "text", spellcheck: "false", "aria-label": "Folder for the new vault" },
  });
  const create = async () => {
    const locale = await commands.osLocale();
    return unwrap(commands.vaultCreateNew(newPath.value.trim(), locale));
  };
  const existingPath = h("input", {
    class: "path-input",
    attrs: {
      id: "existing-vault-path",
      type: "text",
      spellcheck: "false",
      placeholder: "/home/you/Notes",
      "aria-label": "Folder of an existing vault",
    },
  });
  const pick = () => unwrap(commands.vaultPickExisting(existingPath.value.trim()));
  newPath.addEventListener("keydown", (e) => e.key === "Enter" && void run(create));
  existingPath.addEventListener("keydown", (e) => e.key === "Enter" && void run(pick));

  const recent = h("ul", { class: "recent-list" });
  const recentSection = h("section", { class: "card-section" }, h("h2", { text: "Recent vaults" }), recent);
  recentSection.hidden = true;

  root.replaceChildren(
    h(
      "div",
      { class: "onboarding" },
      h(
        "div",
        { class: "card" },
        h("h1", { text: "Velloran" }),
        h("p", { class: "lead", text: "Your notes are Markdown files in a folder of your own. Choose where they live." }),
        h(
          "section",
          { class: "card-section" },
          h("h2", { text: "Create a new vault" }),
          h("label", { text: "Folder (created if it does not exist)", attrs: { for: "new-vault-path" } }),
          h("div", { class: "row" }, newPath, button("Create vault", () => void run(create), "primary")),
        ),
        h(
          "section",
          { class: "card-section" },
          h("h2", { text: "Open an existing folder" }),
          h("label", { text: "A folder of Markdown notes, an Obsidian vault included", attrs: { for: "existing-vault-path" } }),
          h("div", { class: "row" }, existingPath, button("Open", () => void run(pick))),
        ),
        recentSection,
        message,
      ),
    ),
  );

  void (async () => {
    try {
      newPath.value = await unwrap(commands.vaultDefaultNewPath());
    } catch {
      newPath.placeholder = "/home/you/Velloran";
    }
    try {
      const entries = await unwrap(commands.vaultRecent());
      for (const entry of entries) {
        recent.append(
          h(
            "li",
            {},
            button(entry.path, () => void run(() => unwrap(commands.vaultPickExisting(entry.path))), "recent-entry"),
          ),
        );
      }
      recentSection.hidden = entries.length === 0;
    } catch {
      recentSection.hidden = true;
    }
  })();
  newPath.focus();
}
