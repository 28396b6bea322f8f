.pragma library

// Drop-down entries pair a shown text with the value stored:
// [{label: "64-bit", value: "64bit"}, ...].

// The text shown for a stored value; a value no entry names is shown as it is.
function label_of(entries, value) {
    for (const e of entries)
        if (e.value === value)
            return e.label
    return value === undefined || value === null ? "" : String(value)
}

// The value stored for a shown text.
function value_of(entries, shown) {
    for (const e of entries)
        if (e.label === shown)
            return e.value
    return shown
}
