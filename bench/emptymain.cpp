// emptymain - does nothing; the cost of starting and ending a program built like callback

int
main()
{
}
