// A CheckLabel in the smaller size.
CheckLabel {
    small: true
}
