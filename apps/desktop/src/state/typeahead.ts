// Keys typed while the keyboard is on its way somewhere else: between a shortcut and the field
// of an overlay whose code is still loading, or between picking a note and its text being there.
// Left alone they would land in the note the keyboard is leaving. Instead a hidden field takes
// them, and whatever takes the keyboard next starts with them.

let field: HTMLInputElement | null = null;
let before: HTMLElement | null = null;

function hiddenField(): HTMLInputElement {
  if (!field) {
    field = document.createElement("input");
    field.className = "key-catcher";
    field.tabIndex = -1;
    field.setAttribute("aria-hidden", "true");
    field.autocomplete = "off";
    field.spellcheck = false;
  }
  if (!field.isConnected) document.body.append(field);
  return field;
}

// From now until `takeHeldKeys` or `releaseKeys`, typing goes to the hidden field.
export function holdKeys(): void {
  const f = hiddenField();
  const active = document.activeElement as HTMLElement | null;
  if (active !== f) {
    before = active;
    f.value = "";
  }
  f.focus({ preventScroll: true });
}

// Whether keys are being held for whatever takes the keyboard next.
export function holdingKeys(): boolean {
  return !!field && document.activeElement === field;
}

// The text typed since `holdKeys`; the caller is about to move the keyboard where it belongs.
export function takeHeldKeys(): string {
  if (!field || document.activeElement !== field) return "";
  const text = field.value;
  field.value = "";
  before = null;
  return text;
}

// Nothing took the keyboard (the note could not be opened): it goes back where it was.
export function releaseKeys(): void {
  if (!field || document.activeElement !== field) return;
  field.value = "";
  const to = before;
  before = null;
  if (to && to !== field && document.contains(to)) to.focus({ preventScroll: true });
  else field.blur();
}
